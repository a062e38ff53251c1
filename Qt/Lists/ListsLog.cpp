/*
 * Registers the lists' log category with info as its lowest default level.
 */
#include "Lists/ListsLog.h"

Q_LOGGING_CATEGORY(lcLists, "quill.lists", QtInfoMsg)
