/*
 * Turns an event into one line of text so that tests can compare events of different classes as
 * strings. Each part is added by its own dynamic_cast test, and the tests are independent, so an
 * event that matches several classes gets a part for each, in the fixed order of the code.
 */
#include "support/EventText.h"

#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"

#include <cmath>
#include <sstream>

namespace CQ::Test {

namespace {

using PID = DocumentParticipant::ID;

// Any kind other than UserKind is written as an email.
std::string text(const PID& id)
{
    return id.kind == PID::UserKind ? "user " + std::to_string(id.userID) : "email " + id.email;
}

} // namespace

std::string eventText(const Event& event, EventTextParts parts)
{
    const bool all = parts == EventTextParts::All;
    std::ostringstream out;
    // hexfloat stays set for the whole stream and gives the exact value, so 0.5 is written as
    // 0x1p-1. Integers are not affected by it.
    out << std::hexfloat << "kind " << event.info().eventType;
    if (all)
        out << " id " << event.info().eventID;
    if (dynamic_cast<const SessionEvent*>(&event))
        out << " session";
    if (dynamic_cast<const LegalsEvent*>(&event))
        out << " legals";
    if (const auto* e = dynamic_cast<const DocumentEvent*>(&event)) {
        // The acting participant is left out of Payload texts, so an event still compares equal
        // after storage has dropped it.
        out << " doc " << e->documentID().toString();
        if (all)
            out << " by " << text(e->participant());
    }
    if (const auto* e = dynamic_cast<const DocumentRemoveEvent*>(&event))
        out << " name " << e->name();
    if (const auto* e = dynamic_cast<const DocumentProgressEvent*>(&event))
        out << " progress " << e->progress();
    if (const auto* e = dynamic_cast<const DocumentResultEvent*>(&event))
        out << " result " << e->result();
    if (const auto* e = dynamic_cast<const DocumentAnnotationEvent*>(&event))
        out << " annotation " << e->annotationID().toString();
    if (const auto* e = dynamic_cast<const DocumentParticipantEvent*>(&event))
        out << " concerned " << text(e->participantID());
    if (const auto* e = dynamic_cast<const DocumentFieldsUpdateEventImpl*>(&event))
        out << " fields " << e->fields();
    if (const auto* e = dynamic_cast<const DocumentChangeParentEvent*>(&event))
        out << " parent " << e->parentID().toString();
    if (const auto* e = dynamic_cast<const FileEvent*>(&event))
        out << " file " << e->fileID().toString() << " of " << e->documentID().toString();
    if (const auto* e = dynamic_cast<const FileProgressEvent*>(&event))
        out << " progress " << e->progress();
    if (const auto* e = dynamic_cast<const ContactEvent*>(&event)) {
        // The bars keep every field in its place even when it is empty, so a value that moves from
        // firstName to lastName changes the text.
        for (const auto& c : e->contacts()) {
            out << " contact [" << text(c.user) << '|' << c.recordID << '|' << c.firstName << '|'
                << c.lastName << '|' << c.company << '|' << c.email << '|' << c.avatarURL << '|'
                << c.accountStatus << ']';
        }
        // Removed participants follow all contacts under their own label, so the two lists cannot
        // be confused.
        for (const auto& p : e->participants())
            out << " removed [" << text(p) << ']';
    }
    return out.str();
}

// Checks the two progress classes and gives true for every other event, as those have no progress
// to test. NaN and both infinities give false.
bool hasFiniteProgress(const Event& event)
{
    if (const auto* e = dynamic_cast<const DocumentProgressEvent*>(&event))
        return std::isfinite(e->progress());
    if (const auto* e = dynamic_cast<const FileProgressEvent*>(&event))
        return std::isfinite(e->progress());
    return true;
}

} // namespace CQ::Test
