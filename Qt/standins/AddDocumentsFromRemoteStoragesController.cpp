/*
 * Constructs a bare QObject without a parent, adding no state.
 */
#include "standins/AddDocumentsFromRemoteStoragesController.h"

AddDocumentsFromRemoteStoragesController::AddDocumentsFromRemoteStoragesController()
    : QObject(nullptr)
{}
