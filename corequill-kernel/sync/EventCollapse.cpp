#include "sync/EventCollapse.h"

#include "foundation/MurmurHash2.h"
#include "foundation/Object.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"
#include "sync/OwnDevice.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <set>
#include <string>
#include <utility>

namespace CQ {

namespace {

using EventInfo = corequill::EventListResponse::EventInfo;

using namespace ServerEventType;

// Seed of the e-mail hash in participant keys. The keys live only while one
// page is collapsed, so any stable hash would do.
constexpr std::uint32_t EmailHashSeed = 0xc70f6907u;

using Key = std::pair<Object::ID, std::int32_t>;

// The keys an event is checked against, and the one it records when kept.
// A key with the zero identifier is never used.
struct EventKeys
{
    std::array<Key, 3> checked{};
    std::size_t count = 0;
    Key recorded{};

    void check(const Object::ID& id, std::int32_t kind) noexcept
    {
        if (!id.isZero())
            checked[count++] = Key(id, kind);
    }
};

// The participant named by the event's `user` on the event's document; zero
// when the user has neither a number nor (at level 2) an e-mail.
Object::ID participantOf(const EventInfo& event) noexcept
{
    if (!event.has_user())
        return Object::ID();
    const auto& user = event.user();
    const std::uint64_t high = idFromProto(event.document_id()).high();
    const auto highWord0 = static_cast<std::uint32_t>(high);
    const auto highWord1 = static_cast<std::uint32_t>(high >> 32);
    if (user.level() == corequill::Level_Red && !user.email().empty()) {
        const std::string& email = user.email();
        const std::uint32_t hash = murmurHash2(email.data(), email.size(), EmailHashSeed);
        return Object::ID(highWord0, highWord1, 0u - hash, 0u);
    }
    if (user.has_user_id())
        return Object::ID::fromHalves(high, static_cast<std::uint64_t>(user.user_id()));
    return Object::ID();
}

// The signature or initials image of one user: its type (sign-extended) and
// the user's number.
Object::ID legalsOf(const EventInfo& event) noexcept
{
    if (!event.has_field() || !event.field().has_field_type() || !event.has_user() || !event.has_user_id())
        return Object::ID();
    const auto type = static_cast<std::int64_t>(event.field().field_type());
    return Object::ID::fromHalves(static_cast<std::uint64_t>(type),
                                  static_cast<std::uint64_t>(event.user().user_id()));
}

// The event with only the people at `left` (indexes into its list), in the
// form it came in.
EventInfo narrowed(const EventInfo& event, const std::vector<std::size_t>& left)
{
    EventInfo copy = event;
    const std::string& text = event.field().string_data();
    if (event.event_type() == ContactsSaved) {
        const std::vector<ContactInfo> all = contactsFromJson(text);
        std::vector<ContactInfo> kept;
        for (const std::size_t i : left)
            kept.push_back(all[i]);
        copy.mutable_field()->set_string_data(contactsToJson(kept));
    } else {
        const std::vector<DocumentParticipant::ID> all = parseJsonList(text);
        std::vector<DocumentParticipant::ID> kept;
        for (const std::size_t i : left)
            kept.push_back(all[i]);
        copy.mutable_field()->set_string_data(participantIdsToJson(kept));
    }
    return copy;
}

EventKeys keysOf(const EventInfo& event)
{
    const std::int32_t type = event.event_type();
    EventKeys keys;
    keys.recorded = Key(Object::ID(), type);

    const Object::ID document = idFromProto(event.document_id());
    keys.check(document, DocumentRemoved);

    const auto checkAndRecord = [&keys, type](const Object::ID& id) {
        keys.check(id, type);
        keys.recorded = Key(id, type);
    };
    switch (type) {
    case DocumentRemoved:
        keys.recorded = Key(document, type);
        break;
    // Whole-document events of which the newest of each type wins.
    case DocumentCreated:
    case DocumentChanged:
    case DocumentRead:
    case DocumentCopied:
    case SignOrderChanged:
    case ParentChanged:
        checkAndRecord(document);
        break;
    case ParticipantAdded:
    case ParticipantChanged: {
        const Object::ID participant = participantOf(event);
        keys.check(participant, ParticipantRemoved);
        checkAndRecord(participant);
        break;
    }
    case ParticipantRemoved:
        checkAndRecord(participantOf(event));
        break;
    case FieldDeleted:
        checkAndRecord(idFromProto(event.field().field_id()));
        break;
    case FieldChanged: {
        const Object::ID field = idFromProto(event.field().field_id());
        keys.check(field, FieldDeleted);
        checkAndRecord(field);
        break;
    }
    case FileUploaded:
        checkAndRecord(idFromProto(event.field().file_id()));
        break;
    case LegalsChanged:
        checkAndRecord(legalsOf(event));
        break;
    default:
        break;
    }
    return keys;
}

} // namespace

std::vector<std::string> contactPersonKeys(const DocumentParticipant::ID& user, const std::string& email)
{
    std::vector<std::string> keys;
    if (user.kind == DocumentParticipant::ID::UserKind && user.userID != 0)
        keys.push_back("u" + std::to_string(user.userID));
    if (!email.empty())
        keys.push_back("e" + email);
    return keys;
}

std::vector<std::string> contactPersonKeys(const DocumentParticipant::ID& user)
{
    return contactPersonKeys(user,
                             user.kind == DocumentParticipant::ID::EmailKind ? user.email : std::string());
}

std::vector<std::string> contactKeysOf(const std::vector<ContactInfo>& contacts)
{
    std::vector<std::string> keys;
    for (const ContactInfo& contact : contacts) {
        const std::vector<std::string> person = contactPersonKeys(contact.user, contact.email);
        keys.insert(keys.end(), person.begin(), person.end());
    }
    return keys;
}

std::vector<std::string> contactKeysOf(const std::vector<DocumentParticipant::ID>& people)
{
    std::vector<std::string> keys;
    for (const DocumentParticipant::ID& user : people) {
        const std::vector<std::string> person = contactPersonKeys(user);
        keys.insert(keys.end(), person.begin(), person.end());
    }
    return keys;
}

bool contactPeopleOf(const EventInfo& event, std::vector<std::vector<std::string>>& people)
{
    people.clear();
    const std::string& text = event.field().string_data();
    try {
        if (event.event_type() == ContactsSaved) {
            for (const ContactInfo& contact : contactsFromJson(text))
                people.push_back(contactPersonKeys(contact.user, contact.email));
        } else {
            for (const DocumentParticipant::ID& user : parseJsonList(text))
                people.push_back(contactPersonKeys(user));
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::vector<EventInfo> collapseEvents(const std::vector<EventInfo>& page, std::int64_t userID,
                                      const std::string& deviceID,
                                      const std::set<std::int64_t>& alreadyApplied,
                                      const std::set<std::int64_t>& ownToApply)
{
    const OwnDevice self(userID, deviceID);
    std::set<Key> recorded;
    // The people named by a newer contacts event that stands (kept, or
    // holding here already).
    std::set<std::string> namedPeople;
    std::vector<EventInfo> kept;
    for (auto it = page.rbegin(); it != page.rend(); ++it) {
        const EventInfo& event = *it;
        // Absent fields read as the empty text and 0.
        const bool own = self.made(event);
        // This device's own removal is still applied: an older event read
        // meanwhile may have brought the document back here.
        const bool holds =
            (own && ownToApply.count(event.event_id()) == 0 && event.event_type() != DocumentRemoved) ||
            alreadyApplied.count(event.event_id()) != 0;

        const EventKeys keys = keysOf(event);
        const auto begin = keys.checked.begin();
        const auto end = begin + static_cast<std::ptrdiff_t>(keys.count);
        if (std::any_of(begin, end, [&recorded](const Key& key) { return recorded.count(key) != 0; })) {
            // The image this older LegalsChanged set was replaced, so its upload need
            // not be fetched either.
            if (event.event_type() == LegalsChanged) {
                const Object::ID file = idFromProto(event.field().file_id());
                if (!file.isZero())
                    recorded.insert(Key(file, FileUploaded));
            }
            continue;
        }
        if (!keys.recorded.first.isZero())
            recorded.insert(keys.recorded);
        // A change that holds here stands for the whole field, which the
        // server's update adds again when it was deleted: an older deletion
        // applied now would take away what holds.
        if (holds && event.event_type() == FieldChanged && !keys.recorded.first.isZero())
            recorded.insert(Key(keys.recorded.first, FieldDeleted));
        // So does this device's own addition or change of a participant: the
        // participant is on the document here and on the server, and an
        // older removal applied now would take them off here alone. (One
        // applied as it was pushed may have found the participant absent,
        // and stands for nothing.)
        if (own && holds &&
            (event.event_type() == ParticipantAdded || event.event_type() == ParticipantChanged) &&
            !keys.recorded.first.isZero())
            recorded.insert(Key(keys.recorded.first, ParticipantRemoved));
        if (event.event_type() == ContactsSaved || event.event_type() == ContactsRemoved) {
            // Savings and removals hold per person: an older event naming a
            // person a newer one named would undo it here. This device's own
            // events are not applied again, so another device's older removal
            // would take a contact saved here off this device alone (the
            // server keeps it), and an older saving would bring back one
            // removed here. The older event keeps only the other people.
            std::vector<std::vector<std::string>> people;
            if (contactPeopleOf(event, people)) {
                std::vector<std::size_t> left;
                for (std::size_t i = 0; i < people.size(); ++i) {
                    const auto& personKeys = people[i];
                    if (std::none_of(
                            personKeys.begin(), personKeys.end(),
                            [&namedPeople](const std::string& key) { return namedPeople.count(key) != 0; }))
                        left.push_back(i);
                }
                for (const auto& personKeys : people)
                    namedPeople.insert(personKeys.begin(), personKeys.end());
                if (left.empty() && !people.empty())
                    continue;
                if (!holds && left.size() < people.size()) {
                    kept.push_back(narrowed(event, left));
                    continue;
                }
            }
        }
        if (!holds)
            kept.push_back(event);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

} // namespace CQ
