// Another device in another process, for end-to-end tests: signs in through a
// server profile with the kernel only (no window), performs one action and
// signs out.
//
//   SecondDevice --profile FILE --login L --password P --data DIR
//                [--device-id ID] ACTION
//   ACTION: create --pdf FILE | send --pdf FILE --to EMAIL [--fields SPEC] |
//           share --pdf FILE --to EMAIL [--fields SPEC] |
//           invite --name NAME --to EMAIL --fields SPEC | drop --name NAME --email EMAIL |
//           add-contact --email E [--first F] [--last L] | sign --name NAME
//
// SPEC: comma-separated "kind:page:owner[:width]" fields, owner "to" (the invited
// person), "from" (the sender, a text filled with a sentence, a date with today) or "none"
// (nobody), width a fraction of the page's (0.3 unless given); send without --fields places
// one signature field of the recipient on page 0; share does what send does but leaves the document a draft.
//
// Prints "done [<document id>]" and exits 0; 2 usage, 3 profile refused or
// sign-in failed, 4 the action failed, 5 not synchronised within 60 s.

#include "Services/KernelSetup.h"
#include "Services/PrivateFiles.h"
#include "Services/ServerProfile.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/CheckboxAnnotation.h"
#include "documents/DateAnnotation.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "documents/InitialsAnnotation.h"
#include "documents/SignatureAnnotation.h"
#include "documents/TextAnnotation.h"
#include "export/PdfExporter.h"
#include "export/PdfFileTools.h"
#include "records/AnnotationData.h"
#include "records/ContactInfo.h"
#include "session/Contacts.h"
#include "session/Session.h"
#include "session/SessionConfig.h"
#include "session/SessionImpl.h"
#include "session/TLAuthSession.h"
#include "support/Eventually.h"
#include "support/TestAppInfoProvider.h"
#include "sync/ProtoEventer.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPen>

namespace {

enum Exit
{
    ExitDone = 0,
    ExitUsage = 2,
    ExitSignIn = 3,
    ExitAction = 4,
    ExitNotSynced = 5,
};

// How long sign-in and the action have to reach the server; nothing
// signals the session's idle state, so it is looked at until then.
constexpr auto kWait = std::chrono::seconds(60);

// Signed in, the first pass over, no critical task left and the push
// channel subscribed.
bool idle()
{
    const auto session = CQ::SessionImpl::getInstance();
    return session->state() == CQ::SessionImpl::SignedIn && !session->hasCriticalTasks() &&
           CQ::ProtoEventer::getInstance()->isSubscribed();
}

struct Arguments
{
    std::map<std::string, std::string> options;
    std::string action;

    [[nodiscard]] std::string get(const std::string& name) const
    {
        const auto found = options.find(name);
        return found == options.end() ? std::string() : found->second;
    }
};

// What a text field of the sender's holds.
constexpr const char* SenderText =
    "Signed for the landlord by its managing director, as agreed on the phone.";

// One field of a --fields list.
struct FieldSpec
{
    int kind = 0;
    std::uint32_t page = 0;
    // The invited person's, else the sender's (filled: a text with SenderText, a date with
    // today), else nobody's.
    bool invitee = false;
    bool sender = false;
    // The field's width as a fraction of the page's.
    double width = 0.3;
};

// "kind:page:owner" items, comma-separated; false when one does not read.
bool parseFields(const std::string& spec, std::vector<FieldSpec>& out)
{
    std::istringstream items(spec);
    std::string item;
    while (std::getline(items, item, ',')) {
        int kind = 0;
        unsigned page = 0;
        char owner[8] = {};
        double width = 0.3;
        const int read = std::sscanf(item.c_str(), "%d:%u:%7[a-z]:%lf", &kind, &page, owner, &width);
        if (read < 3 || kind < CQ::AnnotationData::TypeSignature ||
            kind > CQ::AnnotationData::TypeFreepaint || !(width > 0 && width <= 1))
            return false;
        const std::string who = owner;
        if (who != "to" && who != "from" && who != "none")
            return false;
        out.push_back({kind, page, who == "to", who == "from", width});
    }
    return !out.empty();
}

// The fields of --fields; without it, one signature field of the invitee on
// page 0.
bool fieldsOf(const Arguments& arguments, std::vector<FieldSpec>& out)
{
    if (arguments.options.count("fields") == 0) {
        out = {{CQ::AnnotationData::TypeSignature, 0, true, false}};
        return true;
    }
    return parseFields(arguments.get("fields"), out);
}

// "--name value" pairs around one bare word, the action.
bool parse(int argc, char** argv, Arguments& out)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) == 0) {
            if (i + 1 >= argc)
                return false;
            out.options[word.substr(2)] = argv[++i];
        } else if (out.action.empty()) {
            out.action = word;
        } else {
            return false;
        }
    }
    for (const char* required : {"profile", "login", "password", "data"})
        if (out.get(required).empty())
            return false;
    if (out.action == "create")
        return !out.get("pdf").empty();
    std::vector<FieldSpec> fields;
    if (out.action == "send" || out.action == "share")
        return !out.get("pdf").empty() && !out.get("to").empty() && fieldsOf(out, fields);
    if (out.action == "invite")
        return !out.get("name").empty() && !out.get("to").empty() && parseFields(out.get("fields"), fields);
    if (out.action == "drop")
        return !out.get("name").empty() && !out.get("email").empty();
    if (out.action == "add-contact")
        return !out.get("email").empty();
    if (out.action == "sign")
        return !out.get("name").empty();
    return false;
}

int usage()
{
    std::fputs("usage: SecondDevice --profile FILE --login L --password P --data DIR [--device-id ID]\n"
               "       (create --pdf FILE | send --pdf FILE --to EMAIL [--fields SPEC] |\n"
               "        share --pdf FILE --to EMAIL [--fields SPEC] |\n"
               "        invite --name NAME --to EMAIL --fields SPEC | drop --name NAME --email EMAIL |\n"
               "        add-contact --email E [--first F] [--last L] | sign --name NAME)\n",
               stderr);
    return ExitUsage;
}

int fail(const char* what)
{
    std::fprintf(stderr, "SecondDevice: %s\n", what);
    return ExitAction;
}

CQ::DocumentParticipant::ID saveContact(const std::string& email, const std::string& first,
                                        const std::string& last)
{
    CQ::ContactInfo contact;
    contact.email = email;
    contact.firstName = first;
    contact.lastName = last;
    return CQ::Contacts::getInstance()->saveContact(contact, false);
}

// Creates a draft from the PDF, named after the file; `document` is the new
// document.
int create(const Arguments& arguments, CQ::Object::ID& documentID, std::shared_ptr<CQ::Document>& document)
{
    const std::string pdf = arguments.get("pdf");
    unsigned pages = 0;
    if (CQ::pdfPageCount(pdf, {}, pages) != CQ::ExportStatus::Done || pages == 0)
        return fail("the PDF does not open");
    const auto manager = CQ::DocumentManager::getInstance();
    if (manager->createDocument(CQ::PDF{pdf, {}}, pages, CQ::Object::ID(), documentID) != CQ::Result::Ok)
        return fail("the document was not created");
    if (manager->getDocument(documentID, document) != CQ::Result::Ok)
        return fail("the new document cannot be read");
    // Named after the file, as the interface names an imported PDF.
    if (document->changeName(QFileInfo(QString::fromStdString(pdf)).completeBaseName().toStdString()) !=
        CQ::Result::Ok)
        return fail("the new document was not named");
    return ExitDone;
}

// Invites `signerID` as a signer of `document` and places `fields` (one
// above the other from the page's foot, six places before they repeat).
int inviteSigner(CQ::Document& document, const CQ::DocumentParticipant::ID& signerID,
                 const std::vector<FieldSpec>& fields)
{
    CQ::DocumentParticipant signer;
    signer.id = signerID;
    signer.role = CQ::DocumentParticipant::RoleSigner;
    if (document.getParticipantManager()->inviteParticipant(signer) != CQ::Result::Ok)
        return fail("the recipient was not invited");
    const auto store = document.getContent()->getAnnotationStore();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const CQ::Rect rect{0.1, 0.8 - 0.14 * static_cast<double>(i % 6), fields[i].width, 0.08};
        const CQ::DocumentParticipant::ID owner = fields[i].invitee  ? signerID
                                                  : fields[i].sender ? document.getAuthor().id
                                                                     : CQ::DocumentParticipant::ID();
        CQ::Object::ID fieldID;
        std::shared_ptr<CQ::Annotation> field;
        if (store->createAnnotation(fields[i].kind, fields[i].page, owner, rect, fieldID) != CQ::Result::Ok ||
            store->getAnnotation(fieldID, field) != CQ::Result::Ok)
            return fail("a field was not placed");
        if (!fields[i].sender)
            continue;
        const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(field);
        const auto date = std::dynamic_pointer_cast<CQ::DateAnnotation>(field);
        if ((text && text->setText(SenderText) != CQ::Result::Ok) ||
            (date && date->setDate(static_cast<std::int64_t>(std::time(nullptr))) != CQ::Result::Ok))
            return fail("the sender's field was not filled");
    }
    return ExitDone;
}

// Creates a document from the PDF as create() does, invites `to` as its signer with the
// fields of --fields, and sends it unless `sending` is false (the invitee then shares a draft).
int send(const Arguments& arguments, CQ::Object::ID& documentID, bool sending)
{
    std::vector<FieldSpec> fields;
    if (!fieldsOf(arguments, fields))
        return fail("the fields do not read");
    std::shared_ptr<CQ::Document> document;
    if (const int created = create(arguments, documentID, document); created != ExitDone)
        return created;
    const CQ::DocumentParticipant::ID signerID = saveContact(arguments.get("to"), {}, {});
    if (signerID.isNone())
        return fail("the recipient was not saved as a contact");
    if (const int invited = inviteSigner(*document, signerID, fields); invited != ExitDone)
        return invited;
    if (sending && CQ::DocumentManager::getInstance()->finishSigningDocument(documentID) != CQ::Result::Ok)
        return fail("the document was not sent");
    return ExitDone;
}

// The document (not a folder) named `name`, else null.
std::shared_ptr<CQ::Document> documentNamed(const std::string& name, CQ::Object::ID& documentID)
{
    const auto manager = CQ::DocumentManager::getInstance();
    std::vector<CQ::Object::ID> ids;
    if (manager->getDocumentIDs(ids) != CQ::Result::Ok)
        return nullptr;
    for (const CQ::Object::ID& id : ids) {
        std::shared_ptr<CQ::Document> candidate;
        if (manager->getDocument(id, candidate) == CQ::Result::Ok && !candidate->isFolder() &&
            candidate->getName() == name) {
            documentID = id;
            return candidate;
        }
    }
    return nullptr;
}

// Invites `to` as a signer of the draft named `name` with the fields of
// --fields.
int invite(const Arguments& arguments, CQ::Object::ID& documentID)
{
    std::vector<FieldSpec> fields;
    if (!parseFields(arguments.get("fields"), fields))
        return fail("the fields do not read");
    const std::shared_ptr<CQ::Document> document = documentNamed(arguments.get("name"), documentID);
    if (!document)
        return fail("no document of that name");
    const CQ::DocumentParticipant::ID signerID = saveContact(arguments.get("to"), {}, {});
    if (signerID.isNone())
        return fail("the recipient was not saved as a contact");
    return inviteSigner(*document, signerID, fields);
}

// Removes the participant `email` names (with their fields) from the
// document named `name`.
int drop(const Arguments& arguments, CQ::Object::ID& documentID)
{
    const std::shared_ptr<CQ::Document> document = documentNamed(arguments.get("name"), documentID);
    if (!document)
        return fail("no document of that name");
    const CQ::DocumentParticipant::ID participant = saveContact(arguments.get("email"), {}, {});
    if (participant.isNone())
        return fail("the participant was not saved as a contact");
    const CQ::Result dropped = document->getParticipantManager()->deleteParticipant(participant);
    if (dropped != CQ::Result::Ok) {
        std::fprintf(stderr, "SecondDevice: deleteParticipant answered %d\n", static_cast<int>(dropped));
        return ExitAction;
    }
    return ExitDone;
}

// A small PNG standing for a hand-drawn image (`strokes` zigzag lines; no
// text, which would need a GUI application for its fonts), in the work folder.
std::string drawImage(const std::string& workFolder, const std::string& name, int strokes)
{
    QImage image(240, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::darkBlue, 3));
    for (int i = 0; i < strokes; ++i)
        painter.drawLine(10 + i * 220 / strokes, i % 2 ? 20 : 60, 10 + (i + 1) * 220 / strokes,
                         i % 2 ? 60 : 20);
    painter.end();
    const std::string path = workFolder + "/" + name + ".png";
    return image.save(QString::fromStdString(path), "PNG") ? path : std::string();
}

// Fills every field of the document named `name` that is the account's own,
// then finishes its signing turn.
int sign(const Arguments& arguments, const std::string& workFolder, CQ::Object::ID& documentID)
{
    const auto manager = CQ::DocumentManager::getInstance();
    const std::shared_ptr<CQ::Document> document = documentNamed(arguments.get("name"), documentID);
    if (!document)
        return fail("no document of that name");

    std::int64_t userID = 0;
    if (CQ::Session::getUserID(userID) != CQ::Result::Ok)
        return fail("no user");
    const CQ::DocumentParticipant::ID me = CQ::DocumentParticipant::ID::fromUser(userID);
    const CQ::DocumentParticipant::ID meByEmail =
        CQ::DocumentParticipant::ID::fromEmail(arguments.get("login"));
    const std::string signature = drawImage(workFolder, "signature", 7);
    const std::string initials = drawImage(workFolder, "initials", 2);
    if (signature.empty() || initials.empty())
        return fail("the signature images were not drawn");

    const auto content = document->getContent();
    const auto store = content->getAnnotationStore();
    for (std::int32_t page = 0; page < content->getPageCount(); ++page) {
        std::vector<CQ::Object::ID> fields;
        if (store->getAnnotationIDsOnPage(static_cast<std::uint32_t>(page), fields) != CQ::Result::Ok)
            return fail("the fields cannot be read");
        for (const CQ::Object::ID& id : fields) {
            std::shared_ptr<CQ::Annotation> field;
            if (store->getAnnotation(id, field) != CQ::Result::Ok)
                return fail("a field cannot be read");
            if (field->getOwner() != me && field->getOwner() != meByEmail)
                continue;
            CQ::Result result = CQ::Result::Ok;
            if (const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(field))
                result = text->setText("Signed by " + arguments.get("login"));
            else if (const auto date = std::dynamic_pointer_cast<CQ::DateAnnotation>(field))
                result = date->setDate(static_cast<std::int64_t>(std::time(nullptr)));
            else if (const auto box = std::dynamic_pointer_cast<CQ::CheckboxAnnotation>(field))
                result = box->setState(CQ::CheckboxAnnotation::Checked);
            else if (const auto image = std::dynamic_pointer_cast<CQ::SignatureAnnotation>(field))
                result = image->setImage(signature);
            else if (const auto mark = std::dynamic_pointer_cast<CQ::InitialsAnnotation>(field))
                result = mark->setImage(initials);
            if (result != CQ::Result::Ok)
                return fail("a field was not filled");
        }
    }
    if (manager->finishSigningDocument(documentID) != CQ::Result::Ok)
        return fail("the signing turn was not finished");
    return ExitDone;
}

int run(const Arguments& arguments)
{
    const auto loaded = ServerProfile::load(QString::fromStdString(arguments.get("profile")));
    if (!loaded.profile) {
        std::fprintf(stderr, "SecondDevice: profile refused (%s)\n", qUtf8Printable(loaded.reason));
        return ExitSignIn;
    }
    const ServerProfile& profile = *loaded.profile;
    const QString data = QString::fromStdString(arguments.get("data"));
    const QString workFolder = data + QStringLiteral("/work");
    const QString dataFolder = data + QStringLiteral("/data");
    if (!Shell::PrivateFiles::makeFolder(workFolder) || !Shell::PrivateFiles::makeFolder(dataFolder)) {
        std::fputs("SecondDevice: the data folder cannot be made\n", stderr);
        return ExitSignIn;
    }

    std::string deviceID = arguments.get("device-id");
    if (deviceID.empty())
        deviceID = "second-device-" + std::to_string(::getpid());
    CQ::SessionConfig config;
    config.deviceName = "second device";
    config.deviceID = deviceID;
    config.caBundlePath =
        KernelSetup::installCertificates(workFolder, profile.certificateSource()).toStdString();
    config.dataFolder = dataFolder.toStdString();
    config.workFolder = workFolder.toStdString();
    if (config.caBundlePath.empty() || CQ::Session::init(config) != CQ::Result::Ok) {
        std::fputs("SecondDevice: the session did not start\n", stderr);
        return ExitSignIn;
    }
    CQ::Session::setServiceSettings(profile.applyTo(CQ::Session::serviceSettings()));
    CQ::TLAuthSession::setAppInfoProvider(
        std::make_shared<CQ::Test::TestAppInfoProvider>(deviceID, "second device"));

    const int signedIn = CQ::TLAuthSession::login(arguments.get("login"), arguments.get("password"));
    if (signedIn != 0) {
        std::fprintf(stderr, "SecondDevice: sign-in answered %d\n", signedIn);
        return ExitSignIn;
    }
    if (!CQ::Test::eventually(idle, kWait)) {
        std::fputs("SecondDevice: the first pass did not end within 60 s\n", stderr);
        CQ::TLAuthSession::logout();
        return ExitNotSynced;
    }

    CQ::Object::ID documentID;
    int status = ExitDone;
    if (arguments.action == "create") {
        std::shared_ptr<CQ::Document> created;
        status = create(arguments, documentID, created);
    } else if (arguments.action == "send" || arguments.action == "share") {
        status = send(arguments, documentID, arguments.action == "send");
    } else if (arguments.action == "invite") {
        status = invite(arguments, documentID);
    } else if (arguments.action == "drop") {
        status = drop(arguments, documentID);
    } else if (arguments.action == "add-contact") {
        if (saveContact(arguments.get("email"), arguments.get("first"), arguments.get("last")).isNone())
            status = fail("the contact was not saved");
    } else {
        status = sign(arguments, workFolder.toStdString(), documentID);
    }
    if (status != ExitDone) {
        CQ::TLAuthSession::logout();
        return status;
    }

    // Every event of the action pushed and answered: nothing of the
    // document (its creation, content upload, state) left in the queue.
    std::shared_ptr<CQ::Document> document;
    if (!documentID.isZero() &&
        CQ::DocumentManager::getInstance()->getDocument(documentID, document) != CQ::Result::Ok)
        document.reset();
    const bool synced = CQ::Test::eventually(
        [&] { return (!document || !document->hasErrors()) && idle() && !CQ::Session::pendingEvents(); },
        kWait);
    if (!synced) {
        const auto session = CQ::SessionImpl::getInstance();
        std::fprintf(
            stderr,
            "SecondDevice: the changes did not reach the server within 60 s (document with errors %d, "
            "session state %d, a pass or pump task running %d, subscribed %d, documents not sent %d)\n",
            document && document->hasErrors() ? 1 : 0, static_cast<int>(session->state()),
            session->hasCriticalTasks() ? 1 : 0, CQ::ProtoEventer::getInstance()->isSubscribed() ? 1 : 0,
            CQ::Session::pendingEvents() ? 1 : 0);
    }
    document.reset();
    CQ::TLAuthSession::logout();
    if (!synced)
        return ExitNotSynced;
    if (documentID.isZero())
        std::printf("done\n");
    else
        std::printf("done %s\n", documentID.toString().c_str());
    std::fflush(stdout);
    return ExitDone;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Arguments arguments;
    if (!parse(argc, argv, arguments))
        return usage();
    return run(arguments);
}
