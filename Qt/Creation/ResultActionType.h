#pragma once

#include <QMetaType>

/// What the object that asked for a document's creation is to do with it
/// once it exists. A manager passes it through unchanged.
enum class ResultActionType : int
{
    None = 0,             ///< nothing
    AddToList = 1,        ///< add the document to the list
    AddAndOpen = 2,       ///< add it and open the editor for it
    TemplatesCreated = 3, ///< templates were made from documents
};
Q_DECLARE_METATYPE(ResultActionType)
