// Queued event rows as the events database holds them. Rebuilding a row
// throws only the standard exceptions its contract names, for a damaged
// payload; an event that was rebuilt stores to a row that rebuilds to the
// same event.
//
// Input: byte 0 picks the event kind (modulo the table below, which lists
// every kind with its own rebuilding rule and one without), the rest is the
// row's JSON payload.

#include "FuzzCheck.h"
#include "storage/EventsStorage.h"
#include "support/EventText.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

using CQ::Event;

constexpr std::int32_t kKinds[] = {
    3, 15, 16, 32, 64, 65, 71, 72, 81, 86, 91, 94, 256, 257, 999,
};
const CQ::Object::ID kDocument(1, 2, 3, 4);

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
            first = CQ::Test::eventText(event, CQ::Test::EventTextParts::All);
            finite = CQ::Test::hasFiniteProgress(event);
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
        check(CQ::Test::eventText(event, CQ::Test::EventTextParts::All) == first,
              "a stored event rebuilds to the same event");
        return true;
    });
    check(again, "a stored event rebuilds");
    return 0;
}
