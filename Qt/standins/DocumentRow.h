#pragma once

#include "records/Document.h"

#include <QString>

/// Stand-in until the lists issue replaces it: one row of the documents
/// list.
struct DocumentRow
{
    CQ::Document::ID id;
    QString name;
};
