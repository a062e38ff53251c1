/*
 * Turns a document's state word and its content's state byte into the text, icon path and
 * downloading answer a list row shows, keeping no state of its own.
 */
#include "Lists/DocumentRow.h"

QString DocumentRow::stateText(CQ::Document::State state, bool waitingForMe)
{
    switch (state) {
    case CQ::Document::StateDraft:
        return QStringLiteral("Draft");
    case CQ::Document::StateSigning:
        return waitingForMe ? QStringLiteral("Waiting for me") : QStringLiteral("Waiting");
    case CQ::Document::StateCompleted:
        return QStringLiteral("Completed");
    case CQ::Document::StateArchived:
        return QStringLiteral("Archived");
    case CQ::Document::StateTemplate:
        return QStringLiteral("Template");
    default:
        // The cases compare the whole word, so added flag bits lead here: 130 (128 + 2) reads
        // "Sending", not "Completed".
        return state >= CQ::Document::PendingFlag ? QStringLiteral("Sending") : QStringLiteral("Unknown");
    }
}

QString DocumentRow::stateImage(CQ::Document::State state, bool hasErrors)
{
    const char* name = "Draft";
    // Errors outrank every state, even a completed one.
    if (hasErrors)
        name = "Failed";
    else if (state == CQ::Document::StateSigning)
        name = "Waiting";
    else if (state == CQ::Document::StateCompleted)
        name = "Completed";
    else if (state == CQ::Document::StateArchived)
        name = "Archive";
    else if (state == CQ::Document::PendingFlag)
        name = "Processing";
    else if (state > CQ::Document::PendingFlag)
        name = "Waiting";
    return QStringLiteral("/Images/statusIcon") + QLatin1String(name);
}

bool DocumentRow::downloading(std::uint8_t contentFlags)
{
    // The mask drops the top bit: 0x86 answers like 0x06.
    return (contentFlags & 0x7f) == 6;
}
