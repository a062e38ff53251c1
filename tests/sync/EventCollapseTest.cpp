/*
 * Feeds hand-built pages of server events to collapseEvents and checks which of them are left to
 * apply. Small builders make the events: event() fills in one made by another user on another
 * device, and the others take an event by value and return it changed, so calls nest to add a
 * field, a person or a different maker. The first table compares the ids kept. The second, on
 * contacts, compares text made from each kept event, because there an event can survive with fewer
 * people in it under the same id. Pages number their events upwards from 1, oldest first.
 */
#include "sync/EventCollapse.h"

#include "foundation/Object.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"

#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace CQ;
using EventInfo = corequill::EventListResponse::EventInfo;

// An event counts as this device's own when both the user and the device match. The case about own
// events checks each half: event 4, by user 43 on "device-here", and event 5, by user 42 on
// "device-elsewhere", are both expected to stay.
constexpr std::int64_t Me = 42;
const std::string ThisDevice = "device-here";

// Two documents whose `high` halves differ, so their participants differ too.
const Object::ID DocumentD(1, 2, 3, 4);
const Object::ID DocumentE(5, 6, 3, 4);
const Object::ID FieldF(11, 0, 0, 1);
const Object::ID FieldG(12, 0, 0, 1);
// FileA and FileB serve as successive signature images and FileC as the initials image. An upload
// and the image event that uses it are paired in a page by giving both the same file id.
const Object::ID FileA(21, 0, 0, 2);
const Object::ID FileB(22, 0, 0, 2);
const Object::ID FileC(23, 0, 0, 2);

// An event made by user 7 on another device.
EventInfo event(std::int64_t id, std::int32_t type, const Object::ID& document = Object::ID())
{
    EventInfo e;
    e.set_event_id(id);
    e.set_event_type(type);
    e.set_user_id(7);
    e.set_device_id("device-elsewhere");
    // mutable_document_id() creates the submessage even if nothing is written to it, so calling it
    // for a zero ID would make the event look as if it named a document. Contacts and upload
    // events rely on the field staying absent.
    if (!document.isZero())
        idToProto(document, *e.mutable_document_id());
    return e;
}

// Replaces the maker that event() filled in. It touches neither the document, the field nor the
// person the event is about, so it can wrap the other builders or be wrapped by them with the same
// result.
EventInfo from(EventInfo e, std::int64_t user, const std::string& device)
{
    e.set_user_id(user);
    e.set_device_id(device);
    return e;
}

// Fills the field id alone. upload() and image() write the file id into the same submessage, and
// the contacts builders write their text there.
EventInfo onField(EventInfo e, const Object::ID& field)
{
    idToProto(field, *e.mutable_field()->mutable_field_id());
    return e;
}

EventInfo upload(std::int64_t id, const Object::ID& file)
{
    EventInfo e = event(id, ServerEventType::FileUploaded);
    idToProto(file, *e.mutable_field()->mutable_file_id());
    return e;
}

// A new signature (16) or initials (15) image of the signed-in user, set
// from one of the user's other devices.
EventInfo image(std::int64_t id, std::int32_t fieldType, const Object::ID& file)
{
    // The signed-in user appears twice: as the maker of the event and, in the user submessage, as
    // the one whose image it is. The device differs from ThisDevice, so the event is not taken for
    // an own one and can be kept.
    EventInfo e = from(event(id, ServerEventType::LegalsChanged), Me, "device-elsewhere");
    e.mutable_user()->set_user_id(Me);
    e.mutable_field()->set_field_type(fieldType);
    idToProto(file, *e.mutable_field()->mutable_file_id());
    return e;
}

// Sets the number and leaves the address and level alone, so wrapped around aboutEmail it gives a
// participant who has all three. The "level-1 user" of the e-mail case is built this way.
EventInfo aboutUser(EventInfo e, std::int64_t user)
{
    e.mutable_user()->set_user_id(user);
    return e;
}

EventInfo aboutEmail(EventInfo e, const std::string& email,
                     corequill::DocUserLevel level = corequill::Level_Red)
{
    e.mutable_user()->set_email(email);
    e.mutable_user()->set_level(level);
    return e;
}

// The two sets default to empty, so a case that needs neither stops after the kept ids. They are
// filled by position: a case that sets ownToApply alone must still write an empty set for applied,
// as the last one does.
struct CollapseCase
{
    const char* scenario;
    std::vector<EventInfo> page;
    // Compared as a whole vector, so the order of the ids counts as well as which ones are there.
    std::vector<std::int64_t> kept;
    // Events applied already (pushed to this device while it listened).
    std::set<std::int64_t> applied = {};
    // This device's own events to apply all the same.
    std::set<std::int64_t> ownToApply = {};
};

// Each page is collapsed with the signed-in user 42 on "device-here"; the
// events kept, oldest first, are those no newer event of the page makes
// pointless, minus the ones made on this device.
TEST(EventCollapse, KeepsOnlyEventsNoNewerOneUndoes)
{
    // The rules are not symmetric. A newer deletion drops older changes of its field, but another
    // device's newer change leaves an older deletion in place: deletion 1, change 2, change 3
    // keeps 1 and 3. The same change drops the deletion when it was made here or is applied
    // already, because it will not be applied again and the older deletion would then have the
    // last word. Participants differ once more: the own addition 4 drops removal 1, while the
    // applied change 5 leaves removal 2. Own events are left out unless they are listed in
    // ownToApply or remove the document.
    const std::vector<CollapseCase> cases = {
        {"a field deleted after a change drops the change; another field's change stays",
         {onField(event(1, ServerEventType::FieldChanged, DocumentD), FieldF),
          onField(event(2, ServerEventType::FieldChanged, DocumentD), FieldG),
          onField(event(3, ServerEventType::FieldDeleted, DocumentD), FieldF)},
         {2, 3}},
        {"a field changed after its deletion keeps both; of two changes only the newer",
         {onField(event(1, ServerEventType::FieldDeleted, DocumentD), FieldF),
          onField(event(2, ServerEventType::FieldChanged, DocumentD), FieldF),
          onField(event(3, ServerEventType::FieldChanged, DocumentD), FieldF)},
         {1, 3}},
        {"a removed document drops its older change and sign order, not another document's change",
         {event(1, ServerEventType::DocumentChanged, DocumentD),
          event(2, ServerEventType::SignOrderChanged, DocumentD),
          event(3, ServerEventType::DocumentChanged, DocumentE),
          event(4, ServerEventType::DocumentRemoved, DocumentD)},
         {3, 4}},
        {"a newer signature drops the older one and the upload before it; the upload between and the "
         "initials stay",
         {upload(1, FileA), image(2, 16, FileA), image(3, 15, FileC), upload(4, FileB), image(5, 16, FileB)},
         {3, 4, 5}},
        {"a removed participant drops its older addition, change and removal on that document only",
         {aboutUser(event(1, ServerEventType::ParticipantAdded, DocumentD), 8),
          aboutUser(event(2, ServerEventType::ParticipantChanged, DocumentE), 8),
          aboutUser(event(3, ServerEventType::ParticipantChanged, DocumentD), 8),
          aboutUser(event(4, ServerEventType::ParticipantRemoved, DocumentD), 8),
          aboutUser(event(5, ServerEventType::ParticipantAdded, DocumentD), 9),
          aboutUser(event(6, ServerEventType::ParticipantRemoved, DocumentD), 8)},
         {2, 5, 6}},
        {"a removed e-mail participant drops its older events; another e-mail and a level-1 user stay",
         {aboutEmail(event(1, ServerEventType::ParticipantAdded, DocumentD), "ann@example.org"),
          aboutEmail(event(2, ServerEventType::ParticipantChanged, DocumentD), "bob@example.org"),
          aboutUser(aboutEmail(event(3, ServerEventType::ParticipantChanged, DocumentD), "ann@example.org",
                               corequill::Level_Green),
                    8),
          aboutEmail(event(4, ServerEventType::ParticipantRemoved, DocumentD), "ann@example.org"),
          aboutEmail(event(5, ServerEventType::ParticipantRemoved, DocumentD), "ann@example.org")},
         {2, 3, 5}},
        {"contacts and sign orders are never dropped by one another",
         {event(1, ServerEventType::ContactsSaved), event(2, ServerEventType::SignOrderChanged, DocumentD),
          event(3, ServerEventType::ContactsSaved), event(4, ServerEventType::SignOrderChanged, DocumentE)},
         {1, 2, 3, 4}},
        {"of a document's sign orders and of its moves the newest wins, this device's own too; another "
         "document's stay",
         {event(1, ServerEventType::SignOrderChanged, DocumentD),
          event(2, ServerEventType::ParentChanged, DocumentD),
          event(3, ServerEventType::SignOrderChanged, DocumentE),
          event(4, ServerEventType::SignOrderChanged, DocumentD),
          from(event(5, ServerEventType::ParentChanged, DocumentD), Me, ThisDevice)},
         {3, 4}},
        {"this device's own events are left out, yet drop older events on their keys",
         {onField(event(1, ServerEventType::FieldChanged, DocumentD), FieldF),
          onField(event(2, ServerEventType::FieldChanged, DocumentD), FieldG),
          from(onField(event(3, ServerEventType::FieldChanged, DocumentD), FieldF), Me, ThisDevice),
          from(event(4, ServerEventType::DocumentChanged, DocumentD), 43, ThisDevice),
          from(event(5, ServerEventType::DocumentChanged, DocumentE), Me, "device-elsewhere")},
         {2, 4, 5}},
        {"this device's own change of a field drops another device's older deletion of it (the change "
         "adds the field again there), not one of another field",
         {onField(event(1, ServerEventType::FieldDeleted, DocumentD), FieldF),
          onField(event(2, ServerEventType::FieldDeleted, DocumentD), FieldG),
          from(onField(event(3, ServerEventType::FieldChanged, DocumentD), FieldF), Me, ThisDevice)},
         {2}},
        {"a change applied already drops an older deletion of its field",
         {onField(event(1, ServerEventType::FieldDeleted, DocumentD), FieldF),
          onField(event(2, ServerEventType::FieldChanged, DocumentD), FieldF)},
         {},
         {2}},
        {"an own removal of the document drops every older event of it and is kept itself",
         {event(1, ServerEventType::DocumentChanged, DocumentD),
          onField(event(2, ServerEventType::FieldChanged, DocumentD), FieldF),
          from(event(3, ServerEventType::DocumentRemoved, DocumentD), Me, ThisDevice),
          event(4, ServerEventType::DocumentChanged, DocumentE)},
         {3, 4}},
        {"events applied already are left out and drop older events on their keys",
         {onField(event(1, ServerEventType::FieldChanged, DocumentD), FieldF),
          event(2, ServerEventType::DocumentChanged, DocumentD),
          onField(event(3, ServerEventType::FieldChanged, DocumentD), FieldF),
          event(4, ServerEventType::SignOrderChanged, DocumentD)},
         {2},
         {3, 4}},
        {"a participant added or changed here drops an older removal of them (the addition holds), not "
         "one of another participant; a change applied already (maybe to nobody) does not",
         {aboutUser(event(1, ServerEventType::ParticipantRemoved, DocumentD), 43),
          aboutUser(event(2, ServerEventType::ParticipantRemoved, DocumentD), 44),
          aboutUser(event(3, ServerEventType::ParticipantRemoved, DocumentD), 45),
          from(aboutUser(event(4, ServerEventType::ParticipantAdded, DocumentD), 43), Me, ThisDevice),
          aboutUser(event(5, ServerEventType::ParticipantChanged, DocumentD), 44)},
         {2, 3},
         {5}},
        {"an own deletion to apply is kept and drops older changes of its field, unless a newer deletion "
         "drops it",
         {onField(event(1, ServerEventType::FieldChanged, DocumentD), FieldF),
          from(onField(event(2, ServerEventType::FieldDeleted, DocumentD), FieldF), Me, ThisDevice),
          from(onField(event(3, ServerEventType::FieldDeleted, DocumentD), FieldG), Me, ThisDevice),
          onField(event(4, ServerEventType::FieldDeleted, DocumentD), FieldG)},
         {2, 4},
         {},
         {2, 3}},
    };

    for (const auto& c : cases) {
        // The cases share one expectation, so the scenario is what tells a failure apart. The
        // expectation is not fatal, and the remaining cases still run.
        SCOPED_TRACE(c.scenario);
        std::vector<std::int64_t> kept;
        // Being listed in ownToApply does not protect an event from newer ones. In the last case
        // own deletions 2 and 3 are both listed: 2 stays and drops change 1, but 3 gives way to
        // the newer deletion 4 of the same field, which leaves 2 and 4.
        for (const auto& e : collapseEvents(c.page, Me, ThisDevice, c.applied, c.ownToApply))
            kept.push_back(e.event_id());
        EXPECT_EQ(kept, c.kept);
    }
}

} // namespace

namespace {

using PID = DocumentParticipant::ID;

// Another device's saving (201) of these contacts, or removal (202) of these people.
EventInfo saving(std::int64_t id, const std::vector<ContactInfo>& contacts)
{
    // A saving carries whole contact records as JSON text, whereas a removal carries participant
    // ids alone. The two texts need different parsers, which is why shown() looks at the event
    // type first.
    EventInfo e = event(id, ServerEventType::ContactsSaved);
    e.mutable_field()->set_string_data(contactsToJson(contacts));
    return e;
}

EventInfo removal(std::int64_t id, const std::vector<PID>& people)
{
    EventInfo e = event(id, ServerEventType::ContactsRemoved);
    e.mutable_field()->set_string_data(participantIdsToJson(people));
    return e;
}

// Turns a saving or removal into this device's own. The cases expect such an event to be missing
// from the result and still to take its people out of older events.
EventInfo mine(EventInfo e)
{
    return from(std::move(e), Me, ThisDevice);
}

// With a user number the contact is identified by that number but still carries the address, so it
// can be matched by either. Without one the address is its identity.
ContactInfo contact(const std::string& email, std::int64_t user = 0)
{
    return ContactInfo(user != 0 ? PID::fromUser(user) : PID::fromEmail(email), 0, "F", "L", "", email, "",
                       user != 0 ? 1u : 7u);
}

// A kept event as "<id>:" and the people it names ("ann@x.org", "u7"), or
// its text when that does not read.
std::string shown(const EventInfo& e)
{
    std::string text = std::to_string(e.event_id()) + ":";
    // The text is parsed completely before any name is appended, so a text that fails to parse
    // adds its raw form straight after the id and no partial list of names.
    try {
        std::vector<PID> people;
        if (e.event_type() == ServerEventType::ContactsSaved) {
            for (const ContactInfo& c : contactsFromJson(e.field().string_data()))
                people.push_back(c.user);
        } else {
            people = parseJsonList(e.field().string_data());
        }
        // A person known by number is shown as "u7" and anyone else by address, so an expectation
        // also tells which kind of id was left in the event.
        for (const PID& who : people)
            text += " " + (who.kind == PID::UserKind ? "u" + std::to_string(who.userID) : who.email);
    } catch (const std::exception&) {
        text += " " + e.field().string_data();
    }
    return text;
}

// Savings and removals of contacts hold per person: a newer event naming a
// person (this device's own, one applied already, or another device's kept
// one) takes that person out of an older contacts event, which is dropped
// when nobody is left in it. Applied in order, the older event would undo
// the newer one here: this device's own saving, heard back, is not applied
// again, so another device's older removal would take the contact off this
// device alone while the server keeps it (and an older saving would bring
// back a contact removed here).
TEST(EventCollapse, ContactsEventsHoldPerPerson)
{
    const ContactInfo ann = contact("ann@x.org");
    const ContactInfo bob = contact("bob@x.org");
    // Number 7 here is the contact's own. That event() also uses 7 for the maker of an event has
    // no bearing on whom the event names.
    const ContactInfo dan = contact("dan@x.org", 7);
    // The id is fixed at 2, so this event belongs in second place in a page. Whom it names cannot
    // be read, so nobody can be taken out of it, and it is expected to come through with its text
    // unchanged.
    EventInfo unreadable = event(2, ServerEventType::ContactsRemoved);
    unreadable.mutable_field()->set_string_data("not a list");
    struct Case
    {
        const char* scenario;
        std::vector<EventInfo> page;
        std::vector<std::string> kept;
        std::set<std::int64_t> applied = {};
    };
    const std::vector<Case> cases = {
        {"an own saving drops an older removal of the person",
         {removal(1, {ann.user}), mine(saving(2, {ann}))},
         {}},
        {"an own saving narrows an older removal of several to the others",
         {removal(1, {ann.user, bob.user}), mine(saving(2, {ann}))},
         {"1: bob@x.org"}},
        {"an own removal drops an older saving of the person",
         {saving(1, {ann}), mine(removal(2, {ann.user}))},
         {}},
        {"a person saved with a number and an address drops older events naming either",
         {removal(1, {PID::fromUser(7), bob.user}), removal(2, {PID::fromEmail("dan@x.org")}),
          mine(saving(3, {dan}))},
         {"1: bob@x.org"}},
        {"another device's newer removal drops its older saving; a saving applied already drops an older "
         "removal",
         {saving(1, {ann}), removal(2, {ann.user}), removal(3, {bob.user}), saving(4, {bob})},
         {"2: ann@x.org"},
         {4}},
        {"events of other people, and a text that does not read, stay",
         {removal(1, {bob.user}), unreadable, mine(saving(3, {ann}))},
         {"1: bob@x.org", "2: not a list"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::vector<std::string> kept;
        // The set of own events to apply is not passed here, so own savings and removals act on
        // older events without appearing in the result.
        for (const auto& e : collapseEvents(c.page, Me, ThisDevice, c.applied))
            kept.push_back(shown(e));
        EXPECT_EQ(kept, c.kept);
    }
}

} // namespace
