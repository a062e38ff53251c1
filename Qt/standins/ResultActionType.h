#pragma once

#include <QMetaType>

/// Stand-in until the lists issue replaces it: what to do with a document
/// once it is created from a file.
enum class ResultActionType : int
{
    AddToList = 1,
    AddAndOpen = 2
};
Q_DECLARE_METATYPE(ResultActionType)
