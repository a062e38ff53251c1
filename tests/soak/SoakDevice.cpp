// One device of the soak run, in a process of its own (the kernel is one per
// process). The run drives it by lines: the command's words in, one reply
// line out ("ok ...", "skip", "refused <what> <result>" or "error ...").
#include "soak/SoakDevice.h"

#include "Services/KernelSetup.h"
#include "Services/PrivateFiles.h"
#include "Services/ServerProfile.h"
#include "Services/TLSettings.h"
#include "documents/Annotation.h"
#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStore.h"
#include "documents/CheckboxAnnotation.h"
#include "documents/DateAnnotation.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "documents/FreepaintAnnotation.h"
#include "documents/InitialsAnnotation.h"
#include "documents/SignatureAnnotation.h"
#include "documents/TextAnnotation.h"
#include "export/PdfExporter.h"
#include "export/PdfFileTools.h"
#include "files/manager/FileManager.h"
#include "foundation/Crypto.h"
#include "foundation/EventKind.h"
#include "foundation/Listener.h"
#include "records/AnnotationData.h"
#include "records/ContactInfo.h"
#include "records/DocumentEvents.h"
#include "records/KernelEvents.h"
#include "session/Contacts.h"
#include "session/LegalsStorage.h"
#include "session/Session.h"
#include "session/SessionConfig.h"
#include "session/SessionImpl.h"
#include "session/TLAuthSession.h"
#include "soak/SoakProtocol.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "support/Eventually.h"
#include "support/TestAppInfoProvider.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPen>

namespace CQ::Soak {
namespace {

using Clock = std::chrono::steady_clock;

// Signing in again after a failed sign-in (and showing the address book
// again after a failed read): the pauses between attempts and how long it
// is tried (scaled).
constexpr std::chrono::milliseconds kFirstSignInPause{100};
constexpr std::chrono::milliseconds kLongestSignInPause{2'000};
constexpr std::chrono::seconds kSignInDeadline{60};

// As a user does when the server failed: tries again a moment later, for a
// while, until `attempt` succeeds. A restarting server refuses connections
// for a moment, so attempts made back to back can all fall inside one
// restart. Whether the last attempt succeeded.
bool tryAgainAWhile(const std::function<bool()>& attempt)
{
    bool done = attempt();
    const auto until = Clock::now() + Test::scaled(kSignInDeadline);
    auto pause = kFirstSignInPause;
    while (!done && Clock::now() < until) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestSignInPause);
        done = attempt();
    }
    return done;
}
// Synchronising: how long a pass may go without an answer from the server,
// and how long the first pass after a start may take at most (it delivers
// whatever the device kept queued; SoakRun's start wait covers both that
// and the sign-in).
constexpr std::chrono::seconds kSyncStill{60};
constexpr std::chrono::minutes kLongestFirstPass{6};

// Signed in, no pass or pump task running, no pump thread, subscribed.
bool idle()
{
    const auto session = SessionImpl::getInstance();
    const auto pump = ProtoEventer::getInstance();
    return session->state() == SessionImpl::SignedIn && !session->hasCriticalTasks() &&
           (pump->flags() & ProtoEventer::ThreadMask) == 0 && pump->isSubscribed();
}

// What keeps the device from being idle, for the run's report.
std::string idleState()
{
    const auto session = SessionImpl::getInstance();
    const auto pump = ProtoEventer::getInstance();
    return "state " + std::to_string(session->state()) + " critical " +
           std::to_string(session->hasCriticalTasks()) + " outgoing " +
           std::to_string(pump->outgoingTaskCount()) + " incoming " +
           std::to_string(pump->incomingTaskCount()) + " flags " + std::to_string(pump->flags()) +
           " subscribed " + std::to_string(pump->isSubscribed());
}

// Runs synchronisation passes, as the application does on its timer, until
// the device is idle; false when it is not within `still` (scaled) of the
// start or of the last exchange the server answered, or at the latest
// after `longest` (scaled). A pass that delivers a long queue (the rows a
// killed or signed-out device kept) takes as long as the server needs for
// them, one answer after the other; a pass that waits for something that
// never comes gets no answer.
bool syncUntilIdle(std::chrono::milliseconds still, std::chrono::milliseconds longest)
{
    const auto session = SessionImpl::getInstance();
    const auto last = Clock::now() + Test::scaled(longest);
    auto answered = session->exchanges().answered;
    auto until = std::min(last, Clock::now() + Test::scaled(still));
    while (Clock::now() < until) {
        if (!session->hasCriticalTasks())
            (void)Session::startSync();
        // A pass that ends without a subscription (a fault on the way) is
        // followed by another.
        if (Test::eventually(idle, std::chrono::seconds(2)))
            return true;
        if (const auto now = session->exchanges().answered; now != answered) {
            answered = now;
            until = std::min(last, Clock::now() + Test::scaled(still));
        }
    }
    return idle();
}

std::string md5OfFile(const std::string& path)
{
    if (path.empty())
        return {};
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return "unreadable";
    return Crypto::md5HexOfStream(file);
}

struct Listed
{
    Object::ID id;
    std::shared_ptr<Document> document;
};

// The documents (no folders) `keep` accepts, by identifier.
template <typename Keep>
std::vector<Listed> documents(Keep keep)
{
    std::vector<Listed> out;
    std::vector<Object::ID> ids;
    const auto manager = DocumentManager::getInstance();
    if (manager->getDocumentIDs(ids) != Result::Ok)
        return out;
    for (const Object::ID& id : ids) {
        std::shared_ptr<Document> document;
        if (manager->getDocument(id, document) != Result::Ok || !document || document->isFolder())
            continue;
        if (keep(*document))
            out.push_back({id, document});
    }
    std::sort(out.begin(), out.end(),
              [](const Listed& a, const Listed& b) { return a.id.toString() < b.id.toString(); });
    return out;
}

std::vector<std::shared_ptr<Annotation>> fieldsOf(Document& document)
{
    std::vector<std::shared_ptr<Annotation>> out;
    const auto content = document.getContent();
    if (!content)
        return out;
    const auto store = content->getAnnotationStore();
    if (!store)
        return out;
    for (std::int32_t page = 0; page < content->getPageCount(); ++page) {
        std::vector<Object::ID> ids;
        if (store->getAnnotationIDsOnPage(static_cast<std::uint32_t>(page), ids) != Result::Ok)
            continue;
        for (const Object::ID& id : ids) {
            std::shared_ptr<Annotation> field;
            if (store->getAnnotation(id, field) == Result::Ok && field)
                out.push_back(field);
        }
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a->getID().toString() < b->getID().toString(); });
    return out;
}

std::vector<DocumentParticipant> participantsOf(Document& document)
{
    std::vector<DocumentParticipant> out;
    const auto participants = document.getParticipantManager();
    if (!participants)
        return out;
    for (std::int32_t i = 0; i < participants->count(); ++i) {
        DocumentParticipant participant;
        if (participants->getParticipantInfoAt(i, participant) == Result::Ok)
            out.push_back(participant);
    }
    return out;
}

// A text, date or check box field's content as snapshots show it; none for
// the fields that hold an image.
std::optional<std::string> shownValue(Annotation& field)
{
    if (const auto* text = dynamic_cast<TextAnnotation*>(&field))
        return text->getText();
    if (const auto* date = dynamic_cast<DateAnnotation*>(&field))
        return std::to_string(date->getDate());
    if (const auto* box = dynamic_cast<CheckboxAnnotation*>(&field))
        return std::to_string(box->getState());
    return std::nullopt;
}

// Where a filled signature, initials or free-paint field's image is here:
// empty while it is not; none for other fields and for empty ones.
std::optional<std::string> imagePathOf(Annotation& field)
{
    if (field.isEmpty())
        return std::nullopt;
    if (const auto* signature = dynamic_cast<SignatureAnnotation*>(&field))
        return signature->getImagePath();
    if (const auto* initials = dynamic_cast<InitialsAnnotation*>(&field))
        return initials->getImagePath();
    if (const auto* paint = dynamic_cast<FreepaintAnnotation*>(&field))
        return paint->getImagePath();
    return std::nullopt;
}

// The field as a change of it reaches the server, which takes a field's
// record whole: "<rectangle> = <content>" (no content words for an image
// field), or "<rectangle> -" when the content is not known yet.
std::string fieldText(Annotation& field, const Rect& rect, bool contentKnown)
{
    if (!contentKnown)
        return rectText(rect) + " -";
    const auto value = shownValue(field);
    return rectText(rect) + " =" + (value ? " " + *value : std::string());
}

// The rows still queued for the server: "<kind>:<document>".
std::vector<std::string> queuedRows()
{
    std::vector<std::string> out;
    const auto storage = ProtoEventer::getInstance()->eventsStorage();
    if (!storage)
        return out;
    for (const auto& [info, documentID, data] : storage->getEventRows(EventsStorage::Request::allEvents()))
        out.push_back(std::to_string(info.eventType) + ":" + documentID.toString());
    return out;
}

// Notes each document the user is told a change of could not be delivered
// (DocumentUploadFailed) in the device's log, among the kernel's own lines:
// the run reads there whether the user heard of a dropped row after its
// line.
class ToldListener : public Listener
{
public:
    std::vector<int> kinds() const override { return {EventKind::DocumentUploadFailed}; }
    void onEvent(const Event& event) override
    {
        if (const auto* told = dynamic_cast<const DocumentEvent*>(&event))
            std::fprintf(stderr, "%s%s\n", kToldLine, told->documentID().toString().c_str());
    }
};

// The queued uploads of files of a document whose file is here: (document,
// file), in queue order.
std::vector<std::pair<Object::ID, Object::ID>> queuedUploads()
{
    std::vector<std::pair<Object::ID, Object::ID>> out;
    const auto storage = ProtoEventer::getInstance()->eventsStorage();
    if (!storage)
        return out;
    (void)storage->enumEvents([&out](const Event& row) {
        const auto* file = dynamic_cast<const FileEvent*>(&row);
        if (row.info().eventType == EventKind::FileUploaded && file && !file->documentID().isZero() &&
            FileManager::getInstance()->isFileAvailable(file->fileID()))
            out.emplace_back(file->documentID(), file->fileID());
        return true;
    });
    return out;
}

// A field of a draft this user may edit, the draft chosen by the command's
// second word and the field by its third; none when no such draft has one.
std::optional<std::pair<Listed, std::shared_ptr<Annotation>>> pickField(const std::vector<std::string>& words)
{
    const auto drafts = documents([](Document& d) { return d.isEditableByMe() && !fieldsOf(d).empty(); });
    if (drafts.empty())
        return std::nullopt;
    const Listed& chosen = drafts[pick(words.at(1), drafts.size())];
    const auto fields = fieldsOf(*chosen.document);
    if (fields.empty())
        return std::nullopt;
    return std::make_pair(chosen, fields[pick(words.at(2), fields.size())]);
}

class Device
{
public:
    explicit Device(const DeviceArguments& arguments)
        : m_arguments(arguments)
    {}

    int run();

private:
    std::string handle(const std::vector<std::string>& words);

    std::string create(const std::vector<std::string>& words);
    std::string rename(const std::vector<std::string>& words);
    std::string place(const std::vector<std::string>& words);
    std::string move(const std::vector<std::string>& words);
    std::string fill(const std::vector<std::string>& words);
    std::string unplace(const std::vector<std::string>& words);
    std::string invite(const std::vector<std::string>& words);
    std::string uninvite(const std::vector<std::string>& words);
    std::string send(const std::vector<std::string>& words);
    std::string sign(const std::vector<std::string>& words);
    std::string archive(const std::vector<std::string>& words);
    std::string remove(const std::vector<std::string>& words);
    std::string legal(const std::vector<std::string>& words);
    std::string contactAdd(const std::vector<std::string>& words);
    std::string contactRemove(const std::vector<std::string>& words);
    std::string loseUpload(const std::vector<std::string>& words);
    // Deletes the file from this device's store: its encrypted file and its
    // plain copy; false when it is still available.
    bool dropFile(const Object::ID& fileID) const;
    std::string settle();
    std::string dump(const std::vector<std::string>& words);

    [[nodiscard]] DocumentParticipant::ID me() const { return DocumentParticipant::ID::fromUser(m_userID); }
    [[nodiscard]] bool mine(const DocumentParticipant::ID& owner) const
    {
        return owner == me() || owner == DocumentParticipant::ID::fromEmail(m_arguments.login);
    }
    // Notes, before the change is made, the words an "ok" reply would give
    // for a change that may undo another (a removal, an unplacing, an
    // invitation, a name, image, place or content given, a sending or a
    // signature): when the device is killed while it
    // runs, or it fails with the server's answer perhaps lost, the run reads what it may have done from the
    // device's folder.
    void intend(const std::string& words);
    // A small PNG drawn with `strokes` zigzag lines, in the device's folder.
    std::string image(int strokes);
    Result fillField(Annotation& field, std::uint64_t value);
    nlohmann::json snapshot(bool files);

    DeviceArguments m_arguments;
    std::int64_t m_userID = 0;
    int m_channel = -1;
};

std::string resultText(const char* what, Result result)
{
    return std::string("refused ") + what + " " + std::to_string(static_cast<int>(result));
}

void Device::intend(const std::string& words)
{
    const std::string path = m_arguments.folder + "/intent";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0)
        return;
    (void)writeLine(file, words);
    ::close(file);
}

std::string Device::image(int strokes)
{
    const std::string path = m_arguments.folder + "/image-" + std::to_string(strokes) + ".png";
    if (::access(path.c_str(), R_OK) == 0)
        return path;
    QImage picture(240, 80, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setPen(QPen(Qt::darkBlue, 3));
    for (int i = 0; i < strokes; ++i)
        painter.drawLine(10 + i * 220 / strokes, i % 2 ? 20 : 60, 10 + (i + 1) * 220 / strokes,
                         i % 2 ? 60 : 20);
    painter.end();
    const std::string partial = path + ".partial";
    if (!picture.save(QString::fromStdString(partial), "PNG") || ::rename(partial.c_str(), path.c_str()) != 0)
        return {};
    return path;
}

Result Device::fillField(Annotation& field, std::uint64_t value)
{
    if (auto* text = dynamic_cast<TextAnnotation*>(&field))
        return text->setText("text " + std::to_string(value));
    if (auto* date = dynamic_cast<DateAnnotation*>(&field))
        return date->setDate(1'700'000'000 + static_cast<std::int64_t>(value % 1000) * 86'400);
    if (auto* box = dynamic_cast<CheckboxAnnotation*>(&field))
        return box->setState(value % 2 ? CheckboxAnnotation::Checked : CheckboxAnnotation::Unchecked);
    const std::string drawn = image(static_cast<int>(value % 9) + 2);
    if (drawn.empty())
        return Result::Failed;
    if (auto* signature = dynamic_cast<SignatureAnnotation*>(&field))
        return signature->setImage(drawn);
    if (auto* initials = dynamic_cast<InitialsAnnotation*>(&field))
        return initials->setImage(drawn);
    if (auto* paint = dynamic_cast<FreepaintAnnotation*>(&field))
        return paint->setImage(drawn);
    return Result::Rejected;
}

std::string Device::create(const std::vector<std::string>& words)
{
    unsigned pages = 0;
    if (pdfPageCount(m_arguments.pdf, {}, pages) != ExportStatus::Done || pages == 0)
        return "error the PDF does not open";
    const auto manager = DocumentManager::getInstance();
    Object::ID id;
    if (const Result made = manager->createDocument(PDF{m_arguments.pdf, {}}, pages, Object::ID(), id);
        made != Result::Ok)
        return resultText("create", made);
    std::shared_ptr<Document> document;
    if (manager->getDocument(id, document) != Result::Ok)
        return "error the new document cannot be read";
    const std::string name = "soak-" + words.at(1);
    intend("create " + id.toString() + " " + name);
    if (const Result named = document->changeName(name); named != Result::Ok)
        return "ok " + id.toString() + " unnamed " + std::to_string(static_cast<int>(named));
    return "ok " + id.toString() + " " + name;
}

std::string Device::rename(const std::vector<std::string>& words)
{
    const auto drafts = documents([](Document& d) { return d.isEditableByMe(); });
    if (drafts.empty())
        return "skip";
    // A document named by its identifier (the run renames the one another
    // device just renamed), else the one the number picks.
    const Listed* named = nullptr;
    if (words.at(1).size() == Object::ID().toString().size()) {
        const Object::ID id = Object::ID::fromString(words.at(1));
        for (const Listed& listed : drafts)
            if (listed.id == id)
                named = &listed;
        if (named == nullptr)
            return "skip";
    }
    const Listed& chosen = named != nullptr ? *named : drafts[pick(words.at(1), drafts.size())];
    const std::string name = words.at(2);
    intend("rename " + chosen.id.toString() + " " + name);
    if (const Result renamed = chosen.document->changeName(name); renamed != Result::Ok)
        return resultText("rename", renamed);
    return "ok " + chosen.id.toString() + " " + name;
}

std::string Device::place(const std::vector<std::string>& words)
{
    const auto drafts = documents([](Document& d) { return d.isEditableByMe(); });
    if (drafts.empty())
        return "skip";
    const Listed& chosen = drafts[pick(words.at(1), drafts.size())];
    const int kind = AnnotationData::TypeSignature + static_cast<int>(pick(words.at(2), 6));
    const auto content = chosen.document->getContent();
    const auto page = static_cast<std::uint32_t>(pick(words.at(3), std::max(1, content->getPageCount())));
    DocumentParticipant::ID owner;
    std::vector<DocumentParticipant::ID> signers;
    for (const DocumentParticipant& participant : participantsOf(*chosen.document))
        if (participant.role == DocumentParticipant::RoleSigner)
            signers.push_back(participant.id);
    const std::size_t ownerPick = pick(words.at(4), signers.size() + 1);
    if (ownerPick < signers.size())
        owner = signers[ownerPick];
    const Rect rect{0.05 + 0.01 * static_cast<double>(pick(words.at(5), 50)),
                    0.05 + 0.01 * static_cast<double>(pick(words.at(6), 80)), 0.2, 0.06};
    Object::ID fieldID;
    if (const Result placed =
            content->getAnnotationStore()->createAnnotation(kind, page, owner, rect, fieldID);
        placed != Result::Ok)
        return resultText("place", placed);
    std::shared_ptr<Annotation> made;
    if (content->getAnnotationStore()->getAnnotation(fieldID, made) != Result::Ok || !made)
        return "ok " + chosen.id.toString() + " " + fieldID.toString();
    return "ok " + chosen.id.toString() + " " + fieldID.toString() + " " +
           fieldText(*made, made->getRect(), true);
}

std::string Device::move(const std::vector<std::string>& words)
{
    const auto chosen = pickField(words);
    if (!chosen)
        return "skip";
    const auto& [listed, field] = *chosen;
    const Rect rect{0.05 + 0.01 * static_cast<double>(pick(words.at(3), 50)),
                    0.05 + 0.01 * static_cast<double>(pick(words.at(4), 80)), 0.2, 0.06};
    intend("move " + listed.id.toString() + " " + field->getID().toString() + " " +
           fieldText(*field, rect, true));
    if (const Result moved = field->setRect(rect); moved != Result::Ok)
        return resultText("move", moved);
    return "ok " + listed.id.toString() + " " + field->getID().toString() + " " +
           fieldText(*field, field->getRect(), true);
}

std::string Device::fill(const std::vector<std::string>& words)
{
    const auto chosen = pickField(words);
    if (!chosen)
        return "skip";
    const auto& [listed, field] = *chosen;
    intend("fill " + listed.id.toString() + " " + field->getID().toString() + " " +
           fieldText(*field, field->getRect(), false));
    if (const Result filled = fillField(*field, std::stoull(words.at(3))); filled != Result::Ok)
        return resultText("fill", filled);
    return "ok " + listed.id.toString() + " " + field->getID().toString() + " " +
           fieldText(*field, field->getRect(), true);
}

std::string Device::unplace(const std::vector<std::string>& words)
{
    const auto chosen = pickField(words);
    if (!chosen)
        return "skip";
    const auto& [listed, field] = *chosen;
    const Object::ID fieldID = field->getID();
    intend("unplace " + listed.id.toString() + " " + fieldID.toString());
    if (const Result removed = listed.document->getContent()->getAnnotationStore()->deleteAnnotation(fieldID);
        removed != Result::Ok)
        return resultText("unplace", removed);
    return "ok " + listed.id.toString() + " " + fieldID.toString();
}

std::string Device::invite(const std::vector<std::string>& words)
{
    const auto drafts = documents([](Document& d) { return d.isEditableByMe(); });
    if (drafts.empty())
        return "skip";
    const Listed& chosen = drafts[pick(words.at(1), drafts.size())];
    ContactInfo contact;
    contact.email = words.at(2);
    const DocumentParticipant::ID who = Contacts::getInstance()->saveContact(contact, false);
    if (who.isNone())
        return "refused invite-contact 3";
    const auto participants = chosen.document->getParticipantManager();
    if (participants->indexOf(who) >= 0)
        return "skip";
    DocumentParticipant signer;
    signer.id = who;
    signer.role = DocumentParticipant::RoleSigner;
    intend("invite " + chosen.id.toString() + " " + participantText(who));
    if (const Result invited = participants->inviteParticipant(signer); invited != Result::Ok)
        return resultText("invite", invited);
    return "ok " + chosen.id.toString() + " " + participantText(who);
}

std::string Device::uninvite(const std::vector<std::string>& words)
{
    const auto drafts = documents([](Document& d) {
        for (const DocumentParticipant& participant : participantsOf(d))
            if (participant.role != DocumentParticipant::RoleAuthor)
                return d.isEditableByMe();
        return false;
    });
    if (drafts.empty())
        return "skip";
    const Listed& chosen = drafts[pick(words.at(1), drafts.size())];
    std::vector<DocumentParticipant::ID> others;
    for (const DocumentParticipant& participant : participantsOf(*chosen.document))
        if (participant.role != DocumentParticipant::RoleAuthor)
            others.push_back(participant.id);
    const DocumentParticipant::ID who = others[pick(words.at(2), others.size())];
    intend("uninvite " + chosen.id.toString() + " " + participantText(who));
    if (const Result dropped = chosen.document->getParticipantManager()->deleteParticipant(who);
        dropped != Result::Ok)
        return resultText("uninvite", dropped);
    return "ok " + chosen.id.toString() + " " + participantText(who);
}

std::string Device::send(const std::vector<std::string>& words)
{
    const auto ready = documents([](Document& d) {
        if (!d.isEditableByMe())
            return false;
        for (const DocumentParticipant& participant : participantsOf(d))
            if (participant.role == DocumentParticipant::RoleSigner)
                return true;
        return false;
    });
    if (ready.empty())
        return "skip";
    const Listed& chosen = ready[pick(words.at(1), ready.size())];
    intend("send " + chosen.id.toString());
    if (const Result sent = DocumentManager::getInstance()->finishSigningDocument(chosen.id);
        sent != Result::Ok)
        return resultText("send", sent);
    return "ok " + chosen.id.toString();
}

std::string Device::sign(const std::vector<std::string>& words)
{
    const auto manager = DocumentManager::getInstance();
    const DocumentParticipant::ID self = me();
    const auto waiting = documents([&](Document& d) {
        return Document::plainState(d.getState()) == Document::StateSigning &&
               d.getParticipantManager()->canSign(self);
    });
    if (waiting.empty())
        return "skip";
    const Listed& chosen = waiting[pick(words.at(1), waiting.size())];
    std::uint64_t value = std::stoull(words.at(2));
    intend("sign " + chosen.id.toString());
    for (const auto& field : fieldsOf(*chosen.document)) {
        if (!mine(field->getOwner()))
            continue;
        if (const Result filled = fillField(*field, value++); filled != Result::Ok)
            return resultText("sign-fill", filled);
    }
    if (const Result signedOff = manager->finishSigningDocument(chosen.id); signedOff != Result::Ok)
        return resultText("sign", signedOff);
    return "ok " + chosen.id.toString();
}

std::string Device::archive(const std::vector<std::string>& words)
{
    const auto manager = DocumentManager::getInstance();
    const std::int64_t user = m_userID;
    auto archivable =
        documents([](Document& d) { return Document::plainState(d.getState()) != Document::StateArchived; });
    archivable.erase(
        std::remove_if(archivable.begin(), archivable.end(),
                       [&](const Listed& l) { return !manager->canArchiveDocument(l.document, user); }),
        archivable.end());
    if (archivable.empty())
        return "skip";
    const Listed& chosen = archivable[pick(words.at(1), archivable.size())];
    if (const Result archived = manager->archiveDocument(chosen.id); archived != Result::Ok)
        return resultText("archive", archived);
    return "ok " + chosen.id.toString();
}

std::string Device::remove(const std::vector<std::string>& words)
{
    const std::int64_t user = m_userID;
    const auto removable = documents([&](Document& d) {
        return d.getAuthor().id == DocumentParticipant::ID::fromUser(user) ||
               d.getState() == Document::StateCompleted;
    });
    if (removable.empty())
        return "skip";
    const Listed& chosen = removable[pick(words.at(1), removable.size())];
    intend("delete " + chosen.id.toString());
    if (const Result removed = DocumentManager::getInstance()->removeOneDocument(chosen.id);
        removed != Result::Ok)
        return resultText("delete", removed);
    return "ok " + chosen.id.toString();
}

std::string Device::legal(const std::vector<std::string>& words)
{
    const bool initials = pick(words.at(1), 2) == 1;
    const std::string drawn = image(static_cast<int>(pick(words.at(2), 9)) + 2);
    if (drawn.empty())
        return "error the image was not drawn";
    intend(std::string("legal ") + (initials ? "initials " : "signature ") + md5OfFile(drawn));
    const Result set =
        initials ? LegalsStorage::setInitials(drawn, drawn) : LegalsStorage::setSignature(drawn, drawn);
    if (set != Result::Ok)
        return resultText(initials ? "initials" : "signature", set);
    return std::string("ok ") + (initials ? "initials " : "signature ") + md5OfFile(drawn);
}

std::string Device::contactAdd(const std::vector<std::string>& words)
{
    ContactInfo contact;
    contact.email = words.at(1);
    contact.firstName = words.at(2);
    contact.lastName = "Soak";
    // A saving whose answers were lost may still have made the server's
    // record, over another device's removal.
    intend("contact-add " + contact.email + " " + contact.firstName);
    const DocumentParticipant::ID saved = Contacts::getInstance()->saveContact(contact, false);
    if (saved.isNone())
        return "refused contact-add 3";
    return "ok " + contact.email + " " + contact.firstName;
}

std::string Device::contactRemove(const std::vector<std::string>& words)
{
    std::vector<ContactInfo> contacts = Contacts::getInstance()->getContacts();
    // Only the soak's own entries: the account's other entries stay.
    contacts.erase(std::remove_if(contacts.begin(), contacts.end(),
                                  [](const ContactInfo& c) { return c.lastName != "Soak"; }),
                   contacts.end());
    if (contacts.empty())
        return "skip";
    std::sort(contacts.begin(), contacts.end(),
              [](const ContactInfo& a, const ContactInfo& b) { return a.email < b.email; });
    const ContactInfo& chosen = contacts[pick(words.at(1), contacts.size())];
    intend("contact-remove " + chosen.email);
    if (!Contacts::getInstance()->deleteContacts({chosen.user}))
        return "refused contact-remove 3";
    return "ok " + chosen.email;
}

bool Device::dropFile(const Object::ID& fileID) const
{
    const auto files = FileManager::getInstance();
    const std::string root = files->rootPath();
    if (root.empty())
        return false;
    const std::string name = fileID.toString();
    ::unlink((root + name).c_str());
    ::unlink((m_arguments.folder + "/work/" + FileManager::PlainFolderName + "/" + name).c_str());
    return !files->isFileAvailable(fileID);
}

// A queued upload of a document's file, chosen by the command's second word,
// loses its file here: "ok <document> <field> <file>", the field that shows
// the file ("-" when none does any more), or "skip" when no upload is queued.
std::string Device::loseUpload(const std::vector<std::string>& words)
{
    const auto uploads = queuedUploads();
    if (uploads.empty())
        return "skip";
    const auto& [documentID, fileID] = uploads[pick(words.at(1), uploads.size())];
    std::string field = "-";
    std::shared_ptr<Document> document;
    if (DocumentManager::getInstance()->getDocument(documentID, document) == Result::Ok && document)
        for (const auto& annotation : fieldsOf(*document))
            if (const auto* impl = dynamic_cast<AnnotationImpl*>(annotation.get());
                impl && impl->data().fileID == fileID)
                field = annotation->getID().toString();
    if (!dropFile(fileID))
        return "error the file " + fileID.toString() + " is still here";
    return "ok " + documentID.toString() + " " + field + " " + fileID.toString();
}

// Retries what failed (as the interface's retry does), runs a pass and
// waits until the device is idle: "ok idle" with nothing left to send,
// "ok pending" with rows still queued, "busy" when it did not come to rest.
std::string Device::settle()
{
    for (const Listed& listed : documents([](Document& d) { return d.hasErrors(); }))
        listed.document->restore();
    if (!syncUntilIdle(kSyncStill, kSyncStill))
        return "busy " + idleState();
    if (!Session::pendingEvents())
        return "ok idle";
    std::string rows;
    for (const std::string& row : queuedRows())
        rows += " " + row;
    return "ok pending" + rows;
}

nlohmann::json Device::snapshot(bool files)
{
    nlohmann::json out;
    out["user"] = m_userID;
    out["pending"] = Session::pendingEvents();
    out["queued"] = queuedRows();
    nlohmann::json list = nlohmann::json::object();
    const auto all = documents([](Document&) { return true; });
    if (files) {
        // Every document fetched as opening it does (its PDF, and the images
        // of its fields this device lacks), then one wait for all of them.
        for (const Listed& listed : all)
            if (const auto content = listed.document->getContent())
                (void)content->fetch();
        const auto held = [](Document& document) {
            const auto content = document.getContent();
            if (content && !content->isPdfLocal())
                return false;
            for (const auto& field : fieldsOf(document))
                if (const auto path = imagePathOf(*field); path && path->empty())
                    return false;
            return true;
        };
        (void)Test::eventually(
            [&] {
                return std::all_of(all.begin(), all.end(),
                                   [&held](const Listed& listed) { return held(*listed.document); });
            },
            std::chrono::seconds(120));
    }
    for (const Listed& listed : all) {
        Document& document = *listed.document;
        nlohmann::json entry;
        entry["name"] = document.getName();
        entry["state"] = Document::plainState(document.getState());
        entry["author"] = participantText(document.getAuthor().id);
        entry["errors"] = document.hasErrors();
        const auto content = document.getContent();
        entry["pdfFile"] = content ? content->getPdfFileID().toString() : std::string();
        if (files && content) {
            entry["pdf"] =
                content->isPdfLocal() ? md5OfFile(content->getPdf().first) : std::string("missing");
        }
        nlohmann::json fields = nlohmann::json::object();
        for (const auto& field : fieldsOf(document)) {
            nlohmann::json item;
            item["type"] = field->getType();
            std::uint32_t page = 0;
            (void)content->getAnnotationStore()->getAnnotationPage(field->getID(), page);
            item["page"] = page;
            item["owner"] = participantText(field->getOwner());
            item["rect"] = rectText(field->getRect());
            item["empty"] = field->isEmpty();
            item["value"] = shownValue(*field).value_or(std::string());
            if (const auto imagePath = imagePathOf(*field); files && imagePath)
                item["image"] = imagePath->empty() ? std::string("missing") : md5OfFile(*imagePath);
            fields[field->getID().toString()] = item;
        }
        entry["fields"] = fields;
        nlohmann::json participants = nlohmann::json::object();
        for (const DocumentParticipant& participant : participantsOf(document))
            participants[participantText(participant.id)] = {{"role", participant.role},
                                                             {"status", participant.status}};
        entry["participants"] = participants;
        list[listed.id.toString()] = entry;
    }
    out["documents"] = list;
    nlohmann::json contacts = nlohmann::json::object();
    for (const ContactInfo& contact : Contacts::getInstance()->getContacts())
        contacts[contact.email] = contact.firstName + " " + contact.lastName;
    out["contacts"] = contacts;
    std::string path;
    out["signature"] = LegalsStorage::getSignature(path) == Result::Ok ? md5OfFile(path) : std::string();
    path.clear();
    out["initials"] = LegalsStorage::getInitials(path) == Result::Ok ? md5OfFile(path) : std::string();
    return out;
}

std::string Device::dump(const std::vector<std::string>& words)
{
    const bool files = words.size() > 1 && words[1] == "files";
    const std::string path = m_arguments.folder + "/snapshot.json";
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << snapshot(files).dump(1) << "\n";
        if (!out)
            return "error the snapshot was not written";
    }
    if (::rename(partial.c_str(), path.c_str()) != 0)
        return "error the snapshot was not written";
    return "ok " + path;
}

std::string Device::handle(const std::vector<std::string>& words)
{
    const std::string& verb = words.at(0);
    if (verb == "create")
        return create(words);
    if (verb == "rename")
        return rename(words);
    if (verb == "place")
        return place(words);
    if (verb == "move")
        return move(words);
    if (verb == "fill")
        return fill(words);
    if (verb == "unplace")
        return unplace(words);
    if (verb == "invite")
        return invite(words);
    if (verb == "uninvite")
        return uninvite(words);
    if (verb == "send")
        return send(words);
    if (verb == "sign")
        return sign(words);
    if (verb == "archive")
        return archive(words);
    if (verb == "delete")
        return remove(words);
    if (verb == "legal")
        return legal(words);
    if (verb == "contact-add")
        return contactAdd(words);
    if (verb == "contact-remove")
        return contactRemove(words);
    if (verb == "lose-upload")
        return loseUpload(words);
    if (verb == "drop-file")
        return dropFile(Object::ID::fromString(words.at(1))) ? "ok" : "error the file is still here";
    if (verb == "settle")
        return settle();
    if (verb == "queued")
        return "ok " + std::to_string(queuedRows().size());
    if (verb == "dump")
        return dump(words);
    return "error unknown command " + verb;
}

int Device::run()
{
    // The protocol channel is the standard output as started; whatever else
    // writes to standard output from now on lands in standard error.
    m_channel = ::dup(STDOUT_FILENO);
    if (m_channel < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 3;
    auto reply = [this](const std::string& line) { return writeLine(m_channel, line); };

    const auto loaded = ServerProfile::load(QString::fromStdString(m_arguments.profile));
    if (!loaded.profile) {
        reply("error profile refused");
        return 3;
    }
    const QString work = QString::fromStdString(m_arguments.folder + "/work");
    const QString data = QString::fromStdString(m_arguments.folder + "/data");
    if (!Shell::PrivateFiles::makeFolder(work) || !Shell::PrivateFiles::makeFolder(data)) {
        reply("error the folders cannot be made");
        return 3;
    }
    // The application's own settings store gives the device its identifier
    // when the run names the profile's record.
    std::shared_ptr<IAppInfoProvider> appInfo =
        std::make_shared<CQ::Test::TestAppInfoProvider>(m_arguments.deviceID, "soak device");
    if (!m_arguments.settings.empty())
        appInfo = std::make_shared<TLSettings>(QString::fromStdString(m_arguments.settings));
    SessionConfig config;
    config.deviceName = "soak device";
    config.deviceID = appInfo->deviceID();
    config.caBundlePath =
        KernelSetup::installCertificates(work, loaded.profile->certificateSource()).toStdString();
    config.dataFolder = data.toStdString();
    config.workFolder = work.toStdString();
    if (config.caBundlePath.empty() || Session::init(config) != Result::Ok) {
        reply("error the session did not start");
        return 3;
    }
    Session::setServiceSettings(loaded.profile->applyTo(Session::serviceSettings()));
    const auto told = std::make_shared<ToldListener>();
    if (DocumentManager::getInstance()->addListener(told) != Result::Ok) {
        reply("error the listener was not taken");
        return 3;
    }
    TLAuthSession::setAppInfoProvider(appInfo);
    int signedIn = -1;
    if (!tryAgainAWhile([&] {
            signedIn = TLAuthSession::login(m_arguments.login, m_arguments.password);
            return signedIn == 0;
        })) {
        reply("error sign-in answered " + std::to_string(signedIn));
        return 3;
    }
    if (!syncUntilIdle(kSyncStill, kLongestFirstPass) || Session::getUserID(m_userID) != Result::Ok) {
        reply("error the first pass did not end: " + idleState());
        (void)TLAuthSession::logout();
        return 5;
    }
    // The user shows the Contacts page once after signing in: the address
    // book as the server holds it. From then on it changes only by this
    // device's own savings and removals and by the contact events the
    // server sends, as the participants step sees it.
    if (!tryAgainAWhile([] { return Contacts::getInstance()->updateContacts(); })) {
        reply("error the address book was not read");
        (void)TLAuthSession::logout();
        return 5;
    }
    if (!reply("ready"))
        return 4;

    std::string line;
    while (std::getline(std::cin, line)) {
        const std::vector<std::string> words = splitWords(line);
        if (words.empty())
            continue;
        if (words[0] == "quit")
            break;
        std::string answer;
        try {
            answer = handle(words);
        } catch (const std::exception& error) {
            answer = std::string("error ") + error.what();
        }
        if (!reply(answer))
            break;
    }
    (void)TLAuthSession::logout();
    reply("bye");
    return 0;
}

} // namespace

int runDevice(const DeviceArguments& arguments)
{
    Device device(arguments);
    return device.run();
}

} // namespace CQ::Soak
