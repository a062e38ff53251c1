#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentPreviewProvider.h"
#include "documents/ModelContext.h"
#include "foundation/Log.h"
#include "foundation/Version.h"
#include "protobuf/corequill/corequill_common.pb.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/DocumentEvents.h"
#include "records/DocumentParticipant.h"
#include "records/KernelEvents.h"
#include "session/LegalsStorageImpl.h"
#include "session/SessionImpl.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "sync/EventCollapse.h"
#include "sync/ProtoEventer.h"
#include "sync/ProtoEventerDetail.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace CQ {

using EventerDetail::session;
using EventerDetail::signedInOwner;

namespace {

// Joins the threads it was given when it goes, whatever way the scope ends.
class ThreadJoiner
{
public:
    explicit ThreadJoiner(std::thread (&threads)[2]) noexcept
        : m_threads(threads)
    {}
    ~ThreadJoiner()
    {
        for (std::thread& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
    }
    ThreadJoiner(const ThreadJoiner&) = delete;
    ThreadJoiner& operator=(const ThreadJoiner&) = delete;

private:
    std::thread (&m_threads)[2];
};

// The document list of `type` as a bit of the stored lists to load.
constexpr std::uint32_t listBit(int type) noexcept
{
    return type >= 0 && type < 32 ? std::uint32_t{1} << type : 0;
}

const char* listName(int type) noexcept
{
    switch (type) {
    case corequill::TYPE_DOCUMENT:
        return "document";
    case corequill::TYPE_TEMPLATE:
        return "templates";
    case corequill::TYPE_ARCHIVE:
        return "archive";
    default:
        return "unknown";
    }
}

// A field's change or deletion that this device of this user made, naming
// its field.
bool isOwnFieldEvent(const ProtoEventer::EventInfo& event, const OwnDevice& self)
{
    const bool fieldEvent = event.event_type() == ServerEventType::FieldChanged ||
                            event.event_type() == ServerEventType::FieldDeleted;
    return fieldEvent && self.made(event) && event.has_field() && event.field().has_field_id();
}

// A rename this device of this user made: the document's name field.
bool isOwnRename(const ProtoEventer::EventInfo& event, const OwnDevice& self)
{
    return isOwnFieldEvent(event, self) && event.event_type() == ServerEventType::FieldChanged &&
           event.field().field_type() == corequill::PROPERTY_NAME;
}

// The property of its document (name, note, folder, sign order) that an
// event of this device of this user changed, as its hold key; none for
// other events.
std::optional<std::string> ownDocumentHold(const ProtoEventer::EventInfo& event, const OwnDevice& self)
{
    if (!self.made(event) || !event.has_document_id())
        return std::nullopt;
    std::optional<DocumentHold> property;
    switch (event.event_type()) {
    case ServerEventType::FieldChanged:
        if (isOwnRename(event, self))
            property = DocumentHold::Name;
        else if (isOwnFieldEvent(event, self) && event.field().field_type() == corequill::PROPERTY_NOTE)
            property = DocumentHold::Note;
        break;
    case ServerEventType::ParentChanged:
        property = DocumentHold::Folder;
        break;
    case ServerEventType::SignOrderChanged:
        property = DocumentHold::SignOrder;
        break;
    default:
        break;
    }
    if (!property)
        return std::nullopt;
    return EventsStorage::documentHoldKey(*property, idFromProto(event.document_id()));
}

// A change of a field on the document's pages (a signature, a text, a
// check box, ...) this device of this user made; these are held here by the
// field's rows until the server's answer for them is read.
bool isOwnPlacedFieldChange(const ProtoEventer::EventInfo& event, const OwnDevice& self)
{
    const auto type = event.field().field_type();
    return isOwnFieldEvent(event, self) && event.event_type() == ServerEventType::FieldChanged &&
           type >= corequill::ANNOTATION_SIGNATURE && type <= corequill::ANNOTATION_FREEPAINT;
}

// The participant this device of this user invited, changed or removed, as
// the server's event of it names them; none for other events.
std::optional<DocumentParticipant::ID> ownParticipantEvent(const ProtoEventer::EventInfo& event,
                                                           const OwnDevice& self)
{
    const std::int32_t type = event.event_type();
    const bool participantEvent = type == ServerEventType::ParticipantAdded ||
                                  type == ServerEventType::ParticipantChanged ||
                                  type == ServerEventType::ParticipantRemoved;
    if (!participantEvent || !self.made(event) || !event.has_user() || !event.has_document_id())
        return std::nullopt;
    return EventerDetail::participantOf(event.user());
}

// The hold key of the image (signature or initials) this device of this user
// changed, as the server's event of it names it; none for other events.
std::optional<std::string> ownLegalsEvent(const ProtoEventer::EventInfo& event, const OwnDevice& self)
{
    if (event.event_type() != ServerEventType::LegalsChanged || !self.made(event) || !event.has_field())
        return std::nullopt;
    const auto type = event.field().field_type();
    if (type != corequill::LEGALS_INITIALS && type != corequill::LEGALS_SIGNATURE)
        return std::nullopt;
    return EventsStorage::legalsHoldKey(type == corequill::LEGALS_SIGNATURE);
}

} // namespace

void ProtoEventer::pullLast()
{
    startPull(false);
}

void ProtoEventer::pullByItself()
{
    startPull(true);
}

void ProtoEventer::startPull(bool byItself)
{
    checkNotOnPumpThread("pullLast");
    if (!takeThreadBit(PullRunning, true))
        return;

    const std::lock_guard lock(m_pullThreadMutex);
    // The previous pull thread has cleared its bit; it may still be ending.
    if (m_pullThread.joinable())
        m_pullThread.join();
    try {
        m_pullThread = std::thread([this, byItself] { pullThread(byItself); });
    } catch (...) {
        clearFlags(PullRunning);
    }
}

void ProtoEventer::pullThread(bool byItself)
{
    m_pullThreadID.store(std::this_thread::get_id());
    // Parked events above this are applied when the pull ends. When nothing
    // is known of what the pull applied, all of them are left to the next
    // pull, which starts below them.
    std::uint64_t finalPosition = std::numeric_limits<std::uint64_t>::max();
    // Whether the pull ended short of the server's end (lastPullFailed()).
    bool endedShort = true;
    // Whether the events (or the first load's list) were read and applied
    // up to the server's end. Otherwise an event before the parked ones is
    // still to come, and so are they: applied now, they would overtake it and
    // the collapse of the next pull's page.
    bool reachedEnd = false;
    std::uint64_t heldMark = 0;
    // A pull to the end owed before this one started is paid by it; one
    // left while it runs (a parked event applied at its end without an
    // answer, one beyond the parking bound) is not.
    const PumpDebts::Mark pullMark = debtMark(PumpDebts::Debt::Pull);
    // Rows whose answer was lost before this pull started are settled by
    // it once it reaches the server's end.
    const std::uint64_t pullNumber = notePullStarted();
    const std::uint64_t contactsDelivered = contactDeliveryMark();
    // A pull the pump makes by itself tells the session of its start and of
    // its end, with its outcome.
    const bool announced = announceRunStarted();
    try {
        heldMark = heldBackMark();
        startParking();
        if (const auto storage = eventsStorage()) {
            const EventsStorage::SyncPosition stored = storage->getSyncPosition();
            const PullPosition start{stored.lastServerEventID, stored.caughtUp};
            PullPosition result = start;
            // The lists the first load did not get, asked for again until
            // they come; kept as they are by a pull that does not ask.
            std::uint32_t listsToLoad = stored.listsToLoad;
            bool reloadFailed = false;
            bool listFailed = false;
            if (!isStopping()) {
                if (start.lastServerEventID != 0 || start.caughtUp) {
                    // Databases stamped by an older client reload the lists
                    // first; a failed reload pulls nothing this time.
                    const bool stampCurrent = isStoredClientVersionAtLeast(Version::clientVersion());
                    if (stampCurrent || reloadDocumentLists()) {
                        // A reload brought all three lists.
                        listsToLoad = stampCurrent ? loadListsStillDue(listsToLoad) : 0;
                        listFailed = listsToLoad != 0;
                        result = pullEvents(start.lastServerEventID);
                        reachedEnd = result.caughtUp;
                        // The server answers again: documents it did not
                        // describe and refused changes whose document was
                        // not read are asked for again (the pump's own
                        // pulls once their pause is due).
                        if (result.caughtUp && !isStopping())
                            readAgain(byItself);
                    } else {
                        reloadFailed = true;
                    }
                } else {
                    // Nothing was ever loaded: the document lists stand in
                    // for the events before their last event identifier.
                    if (!compareClientVersion())
                        storeClientVersion();
                    result = loadDocumentList(corequill::TYPE_DOCUMENT);
                    reachedEnd = result.caughtUp;
                    listsToLoad = 0;
                    if (result.caughtUp) {
                        // A list that did not come leaves the pass failed,
                        // and is asked for again at the next pulls (the
                        // account counts as loaded from here on).
                        for (const auto type : {corequill::TYPE_TEMPLATE, corequill::TYPE_ARCHIVE}) {
                            if (loadDocumentList(type).caughtUp)
                                continue;
                            listsToLoad |= listBit(type);
                            Log::warning("sync", std::string("load: the ") + listName(type) +
                                                     " list did not come; asked for again at the next pull");
                        }
                        listFailed = listsToLoad != 0;
                    }
                }
                // A pull nobody answered leaves the images to a pass that
                // reaches the server: asking now would only wait out the
                // same silence once more.
                if (const auto current = session(); current && current->isServerReachable())
                    (void)pullLegals();
            }
            endedShort = !result.caughtUp || reloadFailed || listFailed;
            // Only forward; a failed first load writes back (0, false).
            finalPosition = std::max(result.lastServerEventID, start.lastServerEventID);
            bool caughtUp = result.caughtUp && !isStopping();
            // (0, false) reads as "never loaded", which would load the lists
            // again over local changes: a loaded account keeps its mark.
            const bool loaded = start.lastServerEventID != 0 || start.caughtUp;
            if (loaded && finalPosition == 0)
                caughtUp = true;
            // A failed write keeps the old position: the next pull applies
            // the same events again.
            if (storage->setSyncPosition(finalPosition, caughtUp, listsToLoad) == Result::Ok) {
                forgetAppliedBelow(finalPosition);
                forgetEchoesBelow(finalPosition);
            }
        }
    } catch (...) {
        // Nothing leaves the thread; the position stays where it was.
    }
    if (reachedEnd && !isStopping())
        notePullReachedEnd(pullNumber);
    try {
        applyParked(reachedEnd ? finalPosition : std::numeric_limits<std::uint64_t>::max());
        if (reachedEnd && heldMark != 0)
            settleHeldBack(heldMark, finalPosition);
        if (reachedEnd)
            forgetContactsDelivered(contactsDelivered);
    } catch (...) {
    }
    // A stop cuts a pull short on purpose: that is no failure.
    const bool failed = endedShort && !isStopping();
    m_lastPullFailed.store(failed);
    // What the server holds beyond the position reaches this device by
    // itself: no pass need come (nor a stream drop) to ask for it again.
    if (failed)
        wantPullAgain();
    else if (!endedShort)
        settleDebt(PumpDebts::Debt::Pull, pullMark);
    // Cleared before the bit, so that the next pull thread's identifier is
    // never overwritten.
    m_pullThreadID.store(std::thread::id());
    clearFlags(PullRunning);
    // The end the workers or a push run left to this pull, or its own, is
    // told now that its outcome is known.
    if (takeEndOwedToPull()) {
        try {
            if (const auto current = session();
                current && m_outgoingCount.load() == 0 && m_incomingCount.load() == 0)
                current->notifySyncFinished();
        } catch (...) {
            // A throwing listener loses its own delivery only.
        }
    } else if (announced) {
        announceRunEnded();
    }
}

void ProtoEventer::joinPullThread()
{
    const std::lock_guard lock(m_pullThreadMutex);
    if (m_pullThread.joinable())
        m_pullThread.join();
}

void ProtoEventer::startParking()
{
    const std::lock_guard lock(m_applyMutex);
    m_pulling = true;
    m_askedThisPull.clear();
    forgetParked(m_parked);
    m_parked.clear();
    m_parkedCount.store(0);
}

void ProtoEventer::forgetParked(const std::deque<EventInfo>& parked) noexcept
{
    for (const EventInfo& event : parked)
        noteUnapplied(idFromProto(event.document_id()), false);
}

void ProtoEventer::applyParked(std::uint64_t finalPosition)
{
    std::deque<EventInfo> parked;
    // Applied, held back or brought by the pull's pages once the lock goes.
    struct Unapplied
    {
        ProtoEventer& pump;
        std::deque<EventInfo>& parked;
        ~Unapplied() { pump.forgetParked(parked); }
    } unapplied{*this, parked};
    const std::lock_guard lock(m_applyMutex);
    parked.swap(m_parked);
    m_parkedCount.store(0);
    m_pulling = false;
    if (isStopping())
        return; // The position is below them: the next pull fetches them.
    // Those at or below the position came with the pull's pages.
    std::vector<EventInfo> newer;
    for (const EventInfo& event : parked) {
        if (event.event_id() > 0 && static_cast<std::uint64_t>(event.event_id()) > finalPosition)
            newer.push_back(event);
    }
    if (newer.empty())
        return;
    // Still under the lock: a pushed event arriving now lands after them.
    std::uint64_t applied = 0;
    std::set<std::int64_t> heldBack;
    const std::vector<Object::ID> answered = releaseEchoedFields(newer);
    const std::size_t done = applyEvents(newer, applied, &heldBack);
    noteAppliedLive(newer, done, heldBack);
    handOnAnswered(answered);
    pullForHeldBack(heldBack);
    // Those left for want of an answer come with a pull.
    if (done < newer.size() && !isStopping())
        wantPullAgain();
}

ProtoEventer::PullPosition ProtoEventer::pullEvents(std::uint64_t from)
{
    PullPosition result{from, false};
    const auto kernel = ProtoKernel::getInstance();
    while (!isStopping()) {
        // A field whose rows have all been delivered by now has the server's
        // answer for them before the server's last event: in this page or
        // before it once the page reaches that end (it is not full). A full
        // page may stop before the answer.
        const std::vector<std::string> settled = settledHolds();
        std::vector<EventInfo> page;
        const std::uint64_t sendsBefore = sendCount();
        const int status =
            kernel->eventList(static_cast<std::int64_t>(result.lastServerEventID), PageSize, page);
        // A failed request is not the end of the stream: the next pull asks
        // again from here.
        if (status != ReplyStatus::Ok) {
            Log::warning("sync", "pull: event page got status " + std::to_string(status) +
                                     "; position kept at " + std::to_string(result.lastServerEventID));
            return result;
        }
        if (const auto current = session())
            EventerDetail::adoptFormerIdentifier(page, *current);
        if (page.empty()) {
            releaseSettled(settled);
            result.caughtUp = true;
            return result;
        }
        const std::int64_t lastID = page.back().event_id();
        const std::uint64_t last = lastID > 0 ? static_cast<std::uint64_t>(lastID) : 0;
        // A server repeating a page or going back would keep this loop
        // going for ever: the page is not applied and the pull ends.
        if (last <= result.lastServerEventID)
            return result;

        std::uint64_t applied = result.lastServerEventID;
        waitForEchoedPushes(page, sendsBefore);
        if (isStopping())
            return result;
        const EventerDetail::OwnEvents own = ownEventsOf(page);
        if (static_cast<std::int64_t>(page.size()) < PageSize)
            releaseSettled(settled);
        const std::vector<Object::ID> answered = releaseEchoedFields(page);
        // No pushed event is applied while the pull runs (they are parked),
        // so the collapse may look at the applied ones before the lock.
        const std::vector<EventInfo> kept = collapseEvents(page, &own);
        std::size_t done = 0;
        {
            const std::lock_guard lock(m_applyMutex);
            done = applyEvents(kept, applied, nullptr, &own);
        }
        handOnAnswered(answered);
        if (done < kept.size() || isStopping()) {
            // Applying ended early (a stop, or an event the server did not
            // answer for): the next pull starts after the last event applied.
            result.lastServerEventID = std::max(result.lastServerEventID, applied);
            if (done < kept.size() && !isStopping())
                Log::warning("sync", "pull: event " + std::to_string(kept[done].event_id()) +
                                         " not applied; position kept at " +
                                         std::to_string(result.lastServerEventID));
            return result;
        }
        // Events left out (this device's, the collapsed ones) count as well.
        result.lastServerEventID = last;
        if (static_cast<std::int64_t>(page.size()) < PageSize) {
            result.caughtUp = !isStopping();
            return result;
        }
    }
    return result;
}

std::vector<ProtoEventer::EventInfo> ProtoEventer::collapseEvents(const std::vector<EventInfo>& page,
                                                                  const EventerDetail::OwnEvents* own) const
{
    // Signed out: user 0 and no device (applying refuses such events anyway).
    const OwnDevice self = EventerDetail::ownDevice().value_or(OwnDevice(0, std::string()));
    std::set<std::int64_t> applied;
    // Applied as they were pushed and still to come in a later page: they
    // stand for their keys here already, and an older event of this page on
    // one of them would undo them for good (the later page does not apply
    // them again).
    std::vector<EventInfo> later;
    {
        const std::lock_guard lock(m_applyMutex);
        if (m_appliedLiveUser == self.userID()) {
            const std::int64_t last = page.empty() ? 0 : page.back().event_id();
            for (const auto& [id, event] : m_appliedLive) {
                applied.insert(id);
                if (id > last)
                    later.push_back(event);
            }
        }
    }
    for (const EventInfo& event : page) {
        if (applied.count(event.event_id()) != 0)
            Log::debug("sync", "pull: event " + std::to_string(event.event_id()) +
                                   " was applied when it was pushed; not applied again");
    }
    const std::set<std::int64_t> toApply = own ? own->toApply : std::set<std::int64_t>();
    if (later.empty())
        return CQ::collapseEvents(page, self.userID(), self.deviceID(), applied, toApply);
    // Those behind the page are applied already, so none of them is kept.
    std::vector<EventInfo> extended = page;
    extended.insert(extended.end(), later.begin(), later.end());
    return CQ::collapseEvents(extended, self.userID(), self.deviceID(), applied, toApply);
}

EventerDetail::OwnEvents ProtoEventer::ownEventsOf(const std::vector<EventInfo>& page)
{
    EventerDetail::OwnEvents own;
    const auto current = session();
    if (!current)
        return own;
    const OwnDevice self = EventerDetail::ownDevice(*current);
    const auto storage = eventsStorage();
    for (const EventInfo& event : page) {
        // Without a readable queue nothing is known of what holds here.
        if (const auto property = ownDocumentHold(event, self);
            property && storage && !storage->isHeld(*property))
            own.toApply.insert(event.event_id());
        if ((event.event_type() == ServerEventType::ContactsSaved ||
             event.event_type() == ServerEventType::ContactsRemoved) &&
            self.made(event))
            own.toApply.insert(event.event_id());
        if (!isOwnFieldEvent(event, self))
            continue;
        const Object::ID field = idFromProto(event.field().field_id());
        std::int64_t& newest = own.newestByField[field];
        newest = std::max(newest, event.event_id());
        if (event.event_type() == ServerEventType::FieldDeleted && storage && !storage->isFieldHeld(field))
            own.toApply.insert(event.event_id());
        if (isOwnPlacedFieldChange(event, self) && storage && !storage->isFieldHeld(field))
            own.toApply.insert(event.event_id());
    }
    return own;
}

bool ProtoEventer::hasQueuedRows(const Object::ID& documentID)
{
    const auto storage = eventsStorage();
    if (!storage)
        return true; // Nothing known of its rows: nothing replaced.
    bool found = false;
    (void)storage->enumEventRows(EventsStorage::Request::byDocumentID(documentID),
                                 [&found](const EventsStorage::EventRow&) {
                                     found = true;
                                     return false;
                                 });
    return found;
}

std::vector<std::string> ProtoEventer::settledHolds()
{
    const auto storage = eventsStorage();
    return storage ? storage->settledHolds() : std::vector<std::string>();
}

void ProtoEventer::releaseSettled(const std::vector<std::string>& holds)
{
    // The page reaches the server's end, so every echo due for them is read
    // by now: one still counted was never coming (the server changed nothing
    // for an answer it gave), and would hold a later change past its echo.
    forgetEchoesOf(holds);
    // Each only while still settled: a row may have been queued since.
    if (const auto storage = eventsStorage(); storage && !holds.empty())
        (void)storage->releaseSettled(holds);
}

std::vector<std::string> ProtoEventer::echoedHolds(const std::vector<EventInfo>& page)
{
    std::vector<std::string> echoed;
    const auto current = session();
    if (!current)
        return echoed;
    const OwnDevice self = EventerDetail::ownDevice(*current);
    for (const EventInfo& event : page) {
        if (const auto participant = ownParticipantEvent(event, self)) {
            const std::string documentText = idFromProto(event.document_id()).toString();
            echoed.push_back(EventsStorage::participantHoldKey(documentText, *participant));
            echoed.push_back(EventsStorage::participantChangeHoldKey(documentText, *participant));
            continue;
        }
        if (auto image = ownLegalsEvent(event, self)) {
            echoed.push_back(std::move(*image));
            continue;
        }
        // A rename or a note comes back as the document's name or note field.
        if (auto property = ownDocumentHold(event, self)) {
            echoed.push_back(std::move(*property));
            continue;
        }
        if (isOwnFieldEvent(event, self))
            echoed.push_back(idFromProto(event.field().field_id()).toString());
    }
    return echoed;
}

void ProtoEventer::waitForEchoedPushes(const std::vector<EventInfo>& page, std::uint64_t sendsBefore)
{
    const std::vector<std::string> echoed = echoedHolds(page);
    const auto storage = echoed.empty() ? nullptr : eventsStorage();
    if (!storage)
        return;
    std::vector<std::int64_t> rows;
    for (const std::string& key : echoed) {
        const std::vector<std::int64_t> holding = storage->rowsHolding(key);
        rows.insert(rows.end(), holding.begin(), holding.end());
    }
    // Only rows whose request went out before the page was asked for: the
    // page holds no answer to a later one.
    const auto sent = [this, &rows, sendsBefore] {
        const std::lock_guard lock(m_claimMutex);
        return std::any_of(rows.begin(), rows.end(), [this, sendsBefore](std::int64_t rowID) {
            const auto found = m_sent.find(rowID);
            return found != m_sent.end() && found->second <= sendsBefore;
        });
    };
    if (rows.empty() || !sent())
        return;
    Log::info("sync", "pull: the page up to event " + std::to_string(page.back().event_id()) +
                          " brings back changes of this device whose push waits for the answer; the page"
                          " waits for the answer");
    std::unique_lock lock(m_stateMutex);
    m_stateCondition.wait(lock, [&] { return isStopping() || !sent(); });
}

std::vector<Object::ID> ProtoEventer::takeEchoedEntryRows(const std::vector<EventInfo>& page)
{
    std::vector<Object::ID> answered;
    const auto current = session();
    const auto storage = current ? eventsStorage() : nullptr;
    if (!storage)
        return answered;
    const OwnDevice self = EventerDetail::ownDevice(*current);
    // By hold key: the document, the participant and the row kind of the
    // last invitation or removal of this device the page brings for them.
    struct Echo
    {
        Object::ID documentID;
        DocumentParticipant::ID participant;
        std::int32_t rowKind = 0;
    };
    std::map<std::string, Echo> last;
    for (const EventInfo& event : page) {
        const std::int32_t type = event.event_type();
        if (type != ServerEventType::ParticipantAdded && type != ServerEventType::ParticipantRemoved)
            continue;
        const auto participant = ownParticipantEvent(event, self);
        if (!participant)
            continue;
        const Object::ID documentID = idFromProto(event.document_id());
        const std::string key = EventsStorage::participantHoldKey(documentID, *participant);
        last[key] =
            Echo{documentID, *participant,
                 type == ServerEventType::ParticipantAdded ? std::int32_t{EventKind::ParticipantInvited}
                                                           : std::int32_t{EventKind::ParticipantRemoved}};
        // Counted against the deliveries of this run whose echo is due
        // (each server event once).
        const std::lock_guard lock(m_dueEchoesMutex);
        const auto found = m_dueEchoes.find(key);
        if (found != m_dueEchoes.end() && found->second.due > 0 &&
            found->second.counted.insert(event.event_id()).second)
            --found->second.due;
    }
    for (const auto& [key, echo] : last) {
        {
            // An invitation or removal delivered from this run is still to
            // come back: this echo answers for that one.
            const std::lock_guard lock(m_dueEchoesMutex);
            const auto found = m_dueEchoes.find(key);
            if (found != m_dueEchoes.end() && found->second.due > 0)
                continue;
        }
        // Only the document's first row can have gone out.
        const auto [first, firstKind] = firstSendableRow(*storage, echo.documentID);
        if (first == 0 || firstKind != echo.rowKind)
            continue;
        const std::vector<std::int64_t> holding = storage->rowsHolding(key);
        // A row under way is answered by its own push.
        if (holding.empty() || holding.front() != first || !claim(first))
            continue;
        const auto document = EventerDetail::findDocument(echo.documentID);
        const auto content = document ? document->getContentImpl() : nullptr;
        const bool failedBefore = content && content->hasFailedRows();
        // Delivered: sent again, it would undo what another device changed
        // since, which the page may bring next.
        const bool removed = storage->removeEvent(first) == Result::Ok;
        if (removed) {
            Log::info("sync", "pull: row " + std::to_string(first) + " (kind " + std::to_string(firstKind) +
                                  ") of document " + echo.documentID.toString() +
                                  " came back as this device's own event; counted delivered");
            forgetFailures({first});
            const std::lock_guard lock(m_leftMutex);
            m_leftRows.erase(first);
        }
        release(first);
        if (!removed)
            continue;
        if (content && failedBefore && !content->hasFailedRows())
            Model::broadcast(DocumentEventImpl(Event::Info{0, EventKind::DocumentUploaded}, echo.documentID,
                                               DocumentParticipant::noParticipant()));
        answered.push_back(echo.documentID);
    }
    return answered;
}

std::pair<std::int64_t, std::int32_t> ProtoEventer::firstSendableRow(EventsStorage& storage,
                                                                     const Object::ID& documentID)
{
    // The others wait for it (a state change waits for them, a creation
    // goes first).
    std::int64_t first = 0;
    std::int32_t firstKind = 0;
    bool creationQueued = false;
    for (const auto& [info, document, data] :
         storage.getEventRows(EventsStorage::Request::byDocumentID(documentID))) {
        const std::int32_t kind = info.eventType;
        creationQueued = creationQueued || kind == EventKind::DocumentAdded;
        if (kind != EventKind::DocumentStateChanged && (first == 0 || info.eventID < first)) {
            first = info.eventID;
            firstKind = kind;
        }
    }
    if (creationQueued)
        return {0, 0};
    return {first, firstKind};
}

std::vector<Object::ID>
ProtoEventer::takeEchoedChangeRows(const std::map<std::string, UnansweredEcho>& echoes)
{
    std::vector<Object::ID> answered;
    const auto storage = echoes.empty() ? nullptr : eventsStorage();
    if (!storage)
        return answered;
    for (const auto& [key, echo] : echoes) {
        const std::vector<std::int64_t> holding = storage->rowsHolding(key);
        if (holding.empty())
            continue;
        // The oldest row holding it; one whose request went out as part of
        // another row's push (a creation's) need not be its document's
        // first. None can have gone out while a creation of the document
        // is queued.
        const std::int64_t first = holding.front();
        if (firstSendableRow(*storage, echo.documentID).first == 0)
            continue;
        std::int32_t kind = 0;
        for (const auto& [info, document, data] :
             storage->getEventRows(EventsStorage::Request::byDocumentID(echo.documentID)))
            if (info.eventID == first)
                kind = info.eventType;
        // The echo's kind: a field's deletion answers for its removal, a
        // change of it for its placing or change; a document property's
        // change for the row that holds that property (the key tells).
        const bool fieldRow = kind == EventKind::FieldAdded || kind == EventKind::FieldChanged ||
                              kind == EventKind::FieldRemoved;
        if (fieldRow &&
            (kind == EventKind::FieldRemoved) != (echo.eventType == ServerEventType::FieldDeleted))
            continue;
        if (!mayHaveArrived(*storage, first, echo.eventID) || !claim(first))
            continue;
        const bool removed = storage->removeEvent(first) == Result::Ok;
        if (removed) {
            Log::info("sync", "pull: row " + std::to_string(first) + " (kind " + std::to_string(kind) +
                                  ") of document " + echo.documentID.toString() +
                                  ", whose answer was lost, came back as this device's own event " +
                                  std::to_string(echo.eventID) + "; counted delivered, not sent again");
            forgetFailures({first});
            forgetUnanswered(first);
            const std::lock_guard lock(m_leftMutex);
            m_leftRows.erase(first);
        }
        release(first);
        if (removed)
            answered.push_back(echo.documentID);
    }
    return answered;
}

void ProtoEventer::handOnAnswered(const std::vector<Object::ID>& documents)
{
    const auto storage = documents.empty() ? nullptr : eventsStorage();
    if (!storage)
        return;
    for (const Object::ID& documentID : documents) {
        handOnLeftRow(storage, documentID);
        handOnStateSwitch(storage, documentID);
    }
}

std::vector<Object::ID> ProtoEventer::releaseEchoedFields(const std::vector<EventInfo>& page)
{
    // A row this device's own echo answers for goes first: its hold is then
    // released below with the others.
    std::vector<Object::ID> documents;
    try {
        documents = takeEchoedEntryRows(page);
    } catch (...) {
        // Out of memory: the rows stay queued and are sent again.
    }
    std::vector<std::string> echoed = echoedHolds(page);
    if (echoed.empty())
        return documents;
    // An echo of an older rename does not answer for a newer one, whose echo
    // is still to come (in a later page): another device's rename the server
    // ordered between the two would undo it here.
    if (const auto current = session()) {
        std::set<std::string> answered;
        std::set<std::string> older;
        for (const EventInfo& event : page) {
            if (!isOwnRename(event, EventerDetail::ownDevice(*current)))
                continue;
            const std::string key =
                EventsStorage::NameHoldPrefix + idFromProto(event.document_id()).toString();
            (answersNameHold(event) ? answered : older).insert(key);
        }
        echoed.erase(std::remove_if(echoed.begin(), echoed.end(),
                                    [&](const std::string& key) {
                                        return older.count(key) != 0 && answered.count(key) == 0;
                                    }),
                     echoed.end());
    }
    // Likewise an echo of an older change of a field does not answer for a
    // newer one delivered since, whose echo is still to come.
    std::map<std::string, UnansweredEcho> unanswered;
    if (const std::set<std::string> due = countEchoes(page, &unanswered); !due.empty())
        echoed.erase(std::remove_if(echoed.begin(), echoed.end(),
                                    [&due](const std::string& key) { return due.count(key) != 0; }),
                     echoed.end());
    // A rename whose answer was lost answers by the name its echo carries.
    if (const auto current = session()) {
        const OwnDevice self = EventerDetail::ownDevice(*current);
        for (const EventInfo& event : page) {
            if (isOwnRename(event, self) && answersNameHold(event)) {
                const Object::ID documentID = idFromProto(event.document_id());
                unanswered[EventsStorage::NameHoldPrefix + documentID.toString()] =
                    UnansweredEcho{event.event_id(), event.event_type(), documentID};
            }
        }
    }
    // The rows those echoes answer for go before the holds are released:
    // the page's later changes of other devices then hold here.
    try {
        const std::vector<Object::ID> settled = takeEchoedChangeRows(unanswered);
        documents.insert(documents.end(), settled.begin(), settled.end());
    } catch (...) {
        // Out of memory: the rows stay queued and wait for the next pull.
    }
    // Released only once no row of the field waits here: a later change of
    // it is still to come back.
    if (const auto storage = eventsStorage())
        (void)storage->releaseSettled(echoed);
    forgetChangesOut(echoed);
    return documents;
}

std::set<std::string> ProtoEventer::countEchoes(const std::vector<EventInfo>& page,
                                                std::map<std::string, UnansweredEcho>* unanswered)
{
    std::set<std::string> stillDue;
    const auto current = session();
    if (!current)
        return stillDue;
    const OwnDevice self = EventerDetail::ownDevice(*current);
    const std::lock_guard lock(m_dueEchoesMutex);
    std::set<std::string> seen;
    for (const EventInfo& event : page) {
        // A rename's echo answers by the name it carries (answersNameHold()).
        if (isOwnRename(event, self))
            continue;
        std::string key;
        if (auto property = ownDocumentHold(event, self))
            key = std::move(*property);
        else if (isOwnFieldEvent(event, self))
            key = idFromProto(event.field().field_id()).toString();
        else
            continue;
        const auto found = m_dueEchoes.find(key);
        const bool nothingDue =
            found == m_dueEchoes.end() ||
            (found->second.due == 0 && found->second.counted.count(event.event_id()) == 0);
        if (unanswered && nothingDue)
            (*unanswered)[key] =
                UnansweredEcho{event.event_id(), event.event_type(), idFromProto(event.document_id())};
        if (found == m_dueEchoes.end())
            continue;
        seen.insert(key);
        // With nothing due, the server made a change twice (its first answer
        // was lost), or the echo came ahead of its change's answer (sent
        // after the page was asked for): that one counts when a page brings
        // it again.
        DueEchoes& echoes = found->second;
        if (echoes.due > 0 && echoes.counted.insert(event.event_id()).second)
            --echoes.due;
    }
    for (const std::string& key : seen) {
        if (m_dueEchoes[key].due > 0)
            stillDue.insert(key);
    }
    return stillDue;
}

void ProtoEventer::forgetEchoesBelow(std::uint64_t position)
{
    const std::lock_guard lock(m_dueEchoesMutex);
    for (auto it = m_dueEchoes.begin(); it != m_dueEchoes.end();) {
        std::set<std::int64_t>& counted = it->second.counted;
        const auto end = position >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                             ? counted.end()
                             : counted.upper_bound(static_cast<std::int64_t>(position));
        counted.erase(counted.begin(), end);
        if (it->second.due == 0 && counted.empty())
            it = m_dueEchoes.erase(it);
        else
            ++it;
    }
}

void ProtoEventer::forgetEchoesOf(const std::vector<std::string>& holds)
{
    const std::lock_guard lock(m_dueEchoesMutex);
    for (const std::string& key : holds) {
        m_dueEchoes.erase(key);
        m_changesOut.erase(key);
    }
}

void ProtoEventer::forgetChangesOut(const std::vector<std::string>& holds)
{
    const std::lock_guard lock(m_dueEchoesMutex);
    for (const std::string& key : holds)
        m_changesOut.erase(key);
}

void ProtoEventer::releaseHoldsLeftBehind() noexcept
{
    try {
        const auto storage = eventsStorage();
        if (!storage)
            return;
        std::vector<std::string> left = storage->settledHolds();
        const auto kept = [this](const std::string& key) {
            const auto startsWith = [&key](const std::string& prefix) {
                return key.compare(0, prefix.size(), prefix) == 0;
            };
            return startsWith(EventsStorage::ParticipantHoldPrefix) ||
                   startsWith(EventsStorage::ParticipantChangeHoldPrefix) || keepsHold(key);
        };
        left.erase(std::remove_if(left.begin(), left.end(), kept), left.end());
        if (left.empty())
            return;
        if (storage->releaseSettled(left) == Result::Ok)
            Log::info("sync",
                      "start: " + std::to_string(left.size()) + " hold(s) without a queued row released");
    } catch (...) {
        // Out of memory: the holds stay until a pull reaches the server's end.
    }
}

bool ProtoEventer::answersNameHold(const EventInfo& event)
{
    const Object::ID documentID = idFromProto(event.document_id());
    const auto document = EventerDetail::findDocument(documentID);
    if (!document)
        return true;
    const std::optional<std::string> name =
        EventerDetail::decipheredText(event.field().string_data(), document->getEncryptionKey());
    if (!name)
        return true;
    // Without a name sent from this run (a restart), the name here: each
    // push of a rename sends the name the document has as it goes.
    std::optional<std::string> sent;
    {
        const std::lock_guard lock(m_pushedNamesMutex);
        if (const auto found = m_pushedNames.find(documentID); found != m_pushedNames.end())
            sent = found->second;
    }
    return *name == (sent ? *sent : document->getName());
}

bool ProtoEventer::hasQueuedStateChange(const Object::ID& documentID)
{
    const auto storage = eventsStorage();
    if (!storage)
        return true;
    const std::uint32_t kind = EventKind::DocumentStateChanged;
    return !storage
                ->eventIDs(EventsStorage::Request::byDocumentID(documentID) &&
                           EventsStorage::Request::byEventTypes({kind, kind | EventsStorage::FailedMark}))
                .empty();
}

bool ProtoEventer::hasQueuedRemoval(const Object::ID& documentID)
{
    const auto storage = eventsStorage();
    if (!storage)
        return false;
    bool found = false;
    (void)storage->enumEventRows(
        EventsStorage::Request::byDocumentID(documentID), [&found](const EventsStorage::EventRow& row) {
            const std::int32_t kind = std::get<0>(row).eventType & ~EventsStorage::FailedMark;
            found = kind == static_cast<std::int32_t>(EventKind::DocumentRemoved);
            return !found;
        });
    return found;
}

bool ProtoEventer::hasQueuedLegalsChange(bool signature)
{
    const auto storage = eventsStorage();
    if (!storage)
        return true;
    const std::uint32_t kind = signature ? EventKind::SignatureChanged : EventKind::InitialsChanged;
    for (const std::uint32_t stored : {kind, kind | EventsStorage::FailedMark}) {
        if (!storage->getEventRows(EventsStorage::Request::byEventType(stored)).empty())
            return true;
    }
    // Delivered, but the server's event for it not heard yet: an older image
    // of another device heard meanwhile would put that image back here while
    // the server keeps this one.
    return storage->isHeld(EventsStorage::legalsHoldKey(signature));
}

bool ProtoEventer::isImageRemovedHere(const Object::ID& fileID)
{
    const auto storage = eventsStorage();
    return storage && storage->isRemovedImage(fileID);
}

bool ProtoEventer::isLegalsImageChangedHere(bool signature, const Object::ID& fileID)
{
    return hasQueuedLegalsChange(signature) || isImageRemovedHere(fileID);
}

std::uint32_t ProtoEventer::loadListsStillDue(std::uint32_t lists)
{
    for (const auto type : {corequill::TYPE_DOCUMENT, corequill::TYPE_TEMPLATE, corequill::TYPE_ARCHIVE}) {
        if ((lists & listBit(type)) == 0 || isStopping())
            continue;
        // Its last event identifier says nothing of the position: the events
        // after the document list's are pulled anyway, and apply over it.
        if (!loadDocumentList(type).caughtUp)
            continue;
        lists &= ~listBit(type);
        Log::info("sync", std::string("load: the ") + listName(type) + " list the first load missed came");
    }
    return lists;
}

ProtoEventer::PullPosition ProtoEventer::loadDocumentList(int type)
{
    if (isStopping())
        return {};
    const auto kernel = ProtoKernel::getInstance();
    // Written only once the list came with Ok.
    std::int64_t lastEventID = -1;
    const std::vector<Object::ID> ids =
        kernel->documentIdList(static_cast<corequill::DocumentType>(type), &lastEventID);
    if (lastEventID < 0)
        return {};
    const auto current = session();
    if (!current)
        return {};
    const DocumentParticipant::ID me = DocumentParticipant::ID::fromUser(current->userID());
    const auto manager = DocumentManagerImpl::getInstance();

    for (const Object::ID& id : ids) {
        if (isStopping() || current->sessionToken(false).empty())
            return {};
        std::shared_ptr<DocumentImpl> document;
        const int described = kernel->documentInfo(id, document);
        if (!document) {
            // Listed to this user, so not passed over for good: the next
            // passes ask for it again, and so does any event naming it.
            if (!EventerDetail::refused(described)) {
                const std::lock_guard lock(m_applyMutex);
                // Not kept for the next passes: the load is not done.
                if (!rememberUndescribed(id, described, 0))
                    return {};
            }
            continue;
        }
        if (EventerDetail::waitsForEarlierSigner(*document, me))
            continue;
        if (hasQueuedRows(id)) {
            // Its local changes are not on the server yet; the events after
            // the list bring the server's side.
            Log::info("sync", "load: document " + id.toString() + " has queued changes; local copy kept");
            continue;
        }
        (void)document->fetchPreview();
        // Forced, and keeping the preview the server named.
        HasPreviewProvider provider(document);
        if (manager->saveDocument(document, provider, true) != Result::Ok)
            continue;
        try {
            broadcast(DocumentEventImpl({0, EventKind::DocumentAdded}, id,
                                        document->getAuthorParticipant().id, false));
        } catch (...) {
            // A throwing listener loses its own delivery only.
        }
    }
    return {static_cast<std::uint64_t>(lastEventID), true};
}

bool ProtoEventer::pullLegals()
{
    try {
        if (isStopping())
            return false;
        // An image changed here and not yet told to the server is kept: the
        // list would name the server's older one. Asked before the list is
        // read (a change told since is in the list) and again before storing.
        const bool keep[2] = {hasQueuedLegalsChange(false), hasQueuedLegalsChange(true)};
        const auto list = ProtoKernel::getInstance()->legalsList();
        if (list.empty())
            return false;

        // Index 0: initials, 1: signature. The list may name a type more
        // than once; its last entry is the current image.
        Object::ID fileIDs[2];
        bool found[2] = {false, false};
        for (auto entry = list.rbegin(); entry != list.rend(); ++entry) {
            const std::size_t index = entry->type() == corequill::LEGALS_INITIALS    ? 0
                                      : entry->type() == corequill::LEGALS_SIGNATURE ? 1
                                                                                     : 2;
            if (index < 2 && !found[index]) {
                found[index] = true;
                fileIDs[index] = idFromProto(entry->file());
            }
        }

        std::thread threads[2];
        const ThreadJoiner joiner(threads);
        for (std::size_t index = 0; index < 2; ++index) {
            if (fileIDs[index].isZero() || keep[index] || isStopping())
                continue;
            // Still named by the server's record after the user removed it
            // here: the server never hears of a removal.
            if (isImageRemovedHere(fileIDs[index]))
                continue;
            const bool signature = index == 1;
            const Object::ID fileID = fileIDs[index];
            try {
                threads[index] = std::thread([this, index, signature, fileID] {
                    m_legalsThreadIDs[index].store(std::this_thread::get_id());
                    try {
                        pullLegalsImage(signature, fileID);
                    } catch (...) {
                        // The image stays as it was; the next pull tries again.
                    }
                    m_legalsThreadIDs[index].store(std::thread::id());
                });
            } catch (const std::system_error&) {
                // No thread to spare: this image waits for the next pull.
            }
        }
        return true;
    } catch (...) {
        // The kernel gone at process exit, or out of memory.
        return false;
    }
}

void ProtoEventer::pullLegalsImage(bool signature, const Object::ID& fileID)
{
    if (isStopping())
        return;
    const auto owner = signedInOwner();
    if (!owner)
        return;
    const int status = ProtoKernel::getInstance()->downloadFileIfMissingStatus(*owner, fileID);
    if (status != ReplyStatus::Ok) {
        // The list names the image again at the next pull: one without a
        // usable reply is fetched then.
        const std::string image = signature ? "signature" : "initials";
        if (EventerDetail::unanswered(status))
            Log::warning("sync", "legals: " + image + " image " + fileID.toString() + " got status " +
                                     std::to_string(status) + "; left for the next pull");
        else
            Log::info("sync", "legals: the server refused " + image + " image " + fileID.toString() + " (" +
                                  std::to_string(status) + "); passed over");
        return;
    }
    // An image set or removed here while the file came, or while the store
    // takes it, stays as the user left it.
    const auto changedHere = [this, signature, fileID] {
        return isLegalsImageChangedHere(signature, fileID);
    };
    const auto store = LegalsStorageImpl::getInstance();
    const Result result = signature ? store->setSignatureFileIDs(fileID, {}, changedHere)
                                    : store->setInitialsFileIDs(fileID, {}, changedHere);
    // Identifiers the store holds already come back Rejected: nothing changed,
    // nothing to announce.
    if (result != Result::Ok)
        return;
    broadcast(LegalsEventImpl({0, signature ? EventKind::SignatureChanged : EventKind::InitialsChanged}));
}

} // namespace CQ
