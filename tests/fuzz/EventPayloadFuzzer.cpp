// Queued event rows as the events database holds them. Rebuilding a row
// throws only the standard exceptions its contract names, for a damaged
// payload; an event that was rebuilt stores to a row that rebuilds to the
// same event.
//
// Input: byte 0 picks the event kind (modulo the table below, which lists
// every kind with its own rebuilding rule and one without), the rest is the
// row's JSON payload.

#include "FuzzCheck.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "storage/EventsStorage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

namespace {

using CQ::Event;
using PID = CQ::DocumentParticipant::ID;

constexpr std::int32_t kKinds[] = {
    3, 15, 16, 32, 64, 65, 71, 72, 81, 86, 91, 94, 256, 257, 999,
};
const CQ::Object::ID kDocument(1, 2, 3, 4);

std::string text(const PID& id)
{
    return id.kind == PID::UserKind ? "user " + std::to_string(id.userID) : "email " + id.email;
}

// Everything an event carries, as one comparable text; false in `finite` when
// a progress is not finite (JSON cannot store it).
std::string describe(const Event& event, bool& finite)
{
    std::ostringstream out;
    out << std::hexfloat << "kind " << event.info().eventType << " id " << event.info().eventID;
    if (const auto* e = dynamic_cast<const CQ::DocumentEvent*>(&event))
        out << " doc " << e->documentID().toString() << " by " << text(e->participant());
    if (const auto* e = dynamic_cast<const CQ::DocumentRemoveEvent*>(&event))
        out << " name " << e->name();
    if (const auto* e = dynamic_cast<const CQ::DocumentProgressEvent*>(&event)) {
        out << " progress " << e->progress();
        finite = finite && std::isfinite(e->progress());
    }
    if (const auto* e = dynamic_cast<const CQ::DocumentResultEvent*>(&event))
        out << " result " << e->result();
    if (const auto* e = dynamic_cast<const CQ::DocumentAnnotationEvent*>(&event))
        out << " annotation " << e->annotationID().toString();
    if (const auto* e = dynamic_cast<const CQ::DocumentParticipantEvent*>(&event))
        out << " concerned " << text(e->participantID());
    if (const auto* e = dynamic_cast<const CQ::DocumentFieldsUpdateEventImpl*>(&event))
        out << " fields " << e->fields();
    if (const auto* e = dynamic_cast<const CQ::DocumentChangeParentEvent*>(&event))
        out << " parent " << e->parentID().toString();
    if (const auto* e = dynamic_cast<const CQ::FileEvent*>(&event))
        out << " file " << e->fileID().toString() << " of " << e->documentID().toString();
    if (const auto* e = dynamic_cast<const CQ::FileProgressEvent*>(&event)) {
        out << " progress " << e->progress();
        finite = finite && std::isfinite(e->progress());
    }
    if (const auto* e = dynamic_cast<const CQ::ContactEvent*>(&event)) {
        for (const auto& c : e->contacts()) {
            out << " contact [" << text(c.user) << '|' << c.recordID << '|' << c.firstName << '|'
                << c.lastName << '|' << c.company << '|' << c.email << '|' << c.avatarURL << '|'
                << c.accountStatus << ']';
        }
        for (const auto& p : e->participants())
            out << " removed [" << text(p) << ']';
    }
    return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using CQ::Fuzz::check;
    if (size < 1)
        return 0;
    const std::int32_t kind = kKinds[data[0] % (sizeof(kKinds) / sizeof(kKinds[0]))];
    const CQ::EventsStorage::EventRow row{Event::Info{17, kind}, kDocument,
                                          CQ::Fuzz::text(data + 1, size - 1)};

    bool rebuilt = false;
    bool finite = true;
    std::string first;
    CQ::EventsStorage::EventRow stored;
    try {
        CQ::rebuildEvent(row, [&](const Event& event) {
            rebuilt = true;
            first = describe(event, finite);
            stored = CQ::eventToRow(event);
            return true;
        });
    } catch (const std::exception&) {
        check(!rebuilt, "a row that rebuilt stores again");
        return 0;
    }
    if (!rebuilt || !finite)
        return 0;

    bool again = false;
    CQ::rebuildEvent(stored, [&](const Event& event) {
        again = true;
        bool ignored = true;
        check(describe(event, ignored) == first, "a stored event rebuilds to the same event");
        return true;
    });
    check(again, "a stored event rebuilds");
    return 0;
}
