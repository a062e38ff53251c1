/*
 * Runs the development server in process, signs the demo account in through the kernel and makes
 * documents for tests out of PDFs written at run time. start() comes first: it fills m_demo, which
 * server() and seedDocument() dereference unchecked, and it signs in the session that the document
 * makers rely on. threePages(), stripedPage() and manyPages() each write a PDF under m_folder and
 * pass it to createDocument(), which registers it and reads it back through the DocumentManager
 * singleton. Failures there return null and leave their reason in m_error.
 */
#include "EditorRig.h"

#include "Editor/TLDocumentController.h"
#include "Login/KernelAccountGateway.h"
#include "Login/SignInController.h"
#include "Models/DocumentModel.h"
#include "Services/CQDocumentPreviewProviderImpl.h"
#include "Services/TLSettings.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "documents/PDF.h"
#include "session/Session.h"
#include "support/QtWaits.h"
#include "support/qtpdf/PdfFixtures.h"

#include <atomic>

#include <QDir>
#include <QSignalSpy>
#include <QTest>

namespace CQ::Test {

namespace {

// Milliseconds. start() may use SignInWait twice: once for the login signal, once for the seed
// document.
constexpr int SignInWait = 30000;
constexpr int LogoutWait = 20000;
constexpr int ContentWait = 60000;

} // namespace

EditorRig::EditorRig(const QString& folder)
    : m_folder(folder)
{}

EditorRig::~EditorRig()
{
    (void)logout();
    CQDocumentPreviewProviderImpl::getInstance()->shutdown();
    m_signIn.reset();
    // The server goes last, since the logout above still needs it to answer.
    m_demo.reset();
}

bool EditorRig::start()
{
    m_demo.emplace(m_folder);
    if (!m_demo->error().isEmpty()) {
        m_error = m_demo->error();
        return false;
    }
    m_settings = std::make_unique<TLSettings>(QDir(m_folder).filePath(QStringLiteral("record.ini")));
    // The controller is given the settings by reference, so m_settings is declared before m_signIn
    // and is destroyed after it.
    m_signIn = std::make_shared<SignInController>(*m_settings, std::make_shared<KernelAccountGateway>());
    // Connected before startLogin(), so a signal emitted early is still counted.
    QSignalSpy success(m_signIn.get(), &SignInController::loginSuccess);
    m_signIn->startLogin(DemoServerSession::demoLogin(), DemoServerSession::demoPassword());
    if (!waitForSignal(success, SignInWait)) {
        m_error = QStringLiteral("the demo account did not sign in");
        return false;
    }
    m_signIn->waitForTasks();
    // The first synchronisation pass is done once the seed document's row is cached.
    const Object::ID seed = server().model().seedDocument();
    std::shared_ptr<Document> document;
    if (!CQ::Test::waitFor(
            [&] { return DocumentManager::getInstance()->getDocument(seed, document) == Result::Ok; },
            SignInWait)) {
        m_error = QStringLiteral("the first pass brought no seed document");
        return false;
    }
    return true;
}

DemoServer& EditorRig::server()
{
    return m_demo->server();
}

DocumentParticipant::ID EditorRig::me()
{
    return DocumentParticipant::ID::fromUser(DemoModel::DemoUserID);
}

// `pageCount` is passed on without being compared with the PDF, so the caller must give the real
// number. A document that comes back without content counts as a failure too, even when the result
// is Ok.
std::shared_ptr<Document> EditorRig::createDocument(const QString& pdfPath, int pageCount,
                                                    const std::string& password)
{
    Object::ID id;
    const Result created = DocumentManager::getInstance()->createDocument(
        PDF{pdfPath.toStdString(), password}, static_cast<std::uint32_t>(pageCount), {}, id);
    if (created != Result::Ok) {
        m_error = QStringLiteral("createDocument: %1").arg(static_cast<int>(created));
        return nullptr;
    }
    std::shared_ptr<Document> document;
    const Result got = DocumentManager::getInstance()->getDocument(id, document);
    if (got != Result::Ok || !document || !document->getContent()) {
        m_error = QStringLiteral("getDocument: %1").arg(static_cast<int>(got));
        return nullptr;
    }
    return document;
}

std::shared_ptr<Document> EditorRig::threePages()
{
    std::vector<TestPdfPage> pages(3);
    for (auto& page : pages)
        page.content = "0 0 0 rg 72 600 200 100 re f";
    pages[1].rotate = 90;
    // The counter is shared by the page makers, so a name is not reused within a rig: three-1.pdf
    // may be followed by striped-2.pdf.
    const QString path = QDir(m_folder).filePath(QStringLiteral("three-%1.pdf").arg(++m_pdfCount));
    if (!PdfFixtures::qpdfPages(path, pages)) {
        m_error = QStringLiteral("could not write %1").arg(path);
        return nullptr;
    }
    return createDocument(path, 3);
}

std::shared_ptr<Document> EditorRig::stripedPage(double width)
{
    std::vector<TestPdfPage> pages(1);
    std::string& content = pages[0].content;
    // Fixed notation, because PDF numbers allow no exponent.
    const auto number = [](double value) { return QString::number(value, 'f', 4).toStdString(); };
    content = "0 0 0 rg";
    // `width` must be above zero or the loop never ends. For 1 / 1.5 the step is 1.3333, which
    // gives 300 stripes, the last from about 470.67 to 471.33.
    for (double x = 72; x + width <= 472; x += 2 * width)
        content += " " + number(x) + " 72 " + number(width) + " 400 re";
    content += " f";
    const QString path = QDir(m_folder).filePath(QStringLiteral("striped-%1.pdf").arg(++m_pdfCount));
    if (!PdfFixtures::qpdfPages(path, pages)) {
        m_error = QStringLiteral("could not write %1").arg(path);
        return nullptr;
    }
    return createDocument(path, 1);
}

std::shared_ptr<Document> EditorRig::manyPages(int count)
{
    const QString path = QDir(m_folder).filePath(QStringLiteral("many-%1.pdf").arg(++m_pdfCount));
    if (!PdfFixtures::textPages(path, count, {612, 792})) {
        m_error = QStringLiteral("could not write %1").arg(path);
        return nullptr;
    }
    return createDocument(path, count);
}

std::shared_ptr<Document> EditorRig::seedDocument()
{
    std::shared_ptr<Document> document;
    // Overwrites m_error even on success, when it becomes empty.
    m_error = m_demo->fetchSeed(document, ContentWait);
    return m_error.isEmpty() ? document : nullptr;
}

std::shared_ptr<DocumentModel> EditorRig::modelOf(const std::shared_ptr<Document>& document)
{
    return std::make_shared<DocumentModel>(document);
}

bool EditorRig::pdfOpened(const TLDocumentController& controller)
{
    // A wait that times out gives false without asking whether the PDF is valid.
    return waitFor([&controller] { return !controller.isPDFOpening(); }) && controller.isPDFValid();
}

// `rect` is in fractions of the page from its top left: {0.2, 0.1, 0.3, 0.05} on a 612 x 792 page
// is a box of 183.6 x 39.6 points at (122.4, 79.2).
Object::ID EditorRig::placeField(Document& document, int kind, std::uint32_t page,
                                 const DocumentParticipant::ID& owner, const Rect& rect)
{
    const auto content = document.getContent();
    const auto store = content ? content->getAnnotationStore() : nullptr;
    if (!store)
        return {};
    Object::ID id;
    if (store->createAnnotation(kind, page, owner, rect, id) != Result::Ok)
        return {};
    // Drops the store's whole undo history, including steps from before this call; the field
    // itself stays.
    store->clear();
    return id;
}

bool EditorRig::logout()
{
    if (!m_signIn)
        return true;
    // Shared with the callback, which may run on a pool thread and outlive a wait that timed out.
    struct Outcome
    {
        std::atomic<bool> done{false};
        std::atomic<bool> signedOut{false};
    };
    const auto outcome = std::make_shared<Outcome>();
    m_signIn->runLogout([outcome](bool ok) {
        // Set before `done`: the waiting thread reads signedOut once it sees done, and in the
        // other order could read a stale false.
        outcome->signedOut = ok;
        outcome->done = true;
    });
    const bool finished = CQ::Test::waitFor([&] { return outcome->done.load(); }, LogoutWait);
    m_signIn->waitForTasks();
    // Makes later calls, the destructor's among them, return true at once.
    m_signIn.reset();
    // A session that had already left the signed-in state answers the logout with a failure;
    // what counts is that no user is signed in afterwards.
    std::int64_t userId = 0;
    const bool noUser = Session::getUserID(userId) != Result::Ok || userId == 0;
    return finished && (outcome->signedOut.load() || noUser);
}

bool EditorRig::addSigner(Document& document, const std::string& email, Color color)
{
    const auto participants = document.getParticipantManager();
    if (!participants)
        return false;
    DocumentParticipant signer;
    // Identified by e-mail alone; the members not set here keep their defaults.
    signer.id = DocumentParticipant::ID::fromEmail(email);
    signer.role = DocumentParticipant::RoleSigner;
    signer.color = color;
    return participants->inviteParticipant(signer) == Result::Ok;
}

} // namespace CQ::Test
