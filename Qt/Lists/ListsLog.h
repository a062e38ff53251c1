#pragma once

#include <QLoggingCategory>

/// The document lists' developer lines (updates asked, searches run, fetches):
/// category "quill.lists", whose debug lines are off unless the logging rules
/// turn them on (QT_LOGGING_RULES="quill.lists.debug=true"). A search line
/// holds what the user typed, so no run prints it by default.
Q_DECLARE_LOGGING_CATEGORY(lcLists)
