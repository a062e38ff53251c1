#pragma once

#include "foundation/Object.h"
#include "records/Color.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"
#include "records/Rect.h"
#include "support/shell/DemoServerSession.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>

class DocumentModel;
class SignInController;
class TLDocumentController;
class TLSettings;

namespace CQ::Test {

/// The editor tests' kernel: the development server in process (DemoServerSession over
/// `folder`), the demo account signed in through the kernel once, and documents made at test
/// time by the document manager's createDocument from PDFs written under `folder`.
/// Needs a QApplication (PDF fixtures, Qt waits). GUI thread. One rig per process.
///
///     std::optional<CQ::Test::EditorRig> m_rig;                 // in the test object
///     m_rig.emplace(m_folder.path());                            // initTestCase
///     QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
///     auto document = m_rig->threePages();                       // a test
///     m_rig.reset();                                             // cleanupTestCase (logs out)
class EditorRig
{
public:
    explicit EditorRig(const QString& folder);
    /// Logs out (waiting, 20 s) and stops the server.
    ~EditorRig();
    EditorRig(const EditorRig&) = delete;
    EditorRig& operator=(const EditorRig&) = delete;

    /// Server up, demo account signed in (30 s), the first pass done; false with error().
    [[nodiscard]] bool start();
    [[nodiscard]] const QString& error() const { return m_error; }
    [[nodiscard]] DemoServer& server();
    /// The signed-in user as a participant (kind 1, DemoModel::DemoUserID).
    [[nodiscard]] static DocumentParticipant::ID me();

    /// A new document of `pdfPath`'s `pageCount` pages, its PDF opened with `password` (empty:
    /// none); null (and error()) on failure.
    [[nodiscard]] std::shared_ptr<Document> createDocument(const QString& pdfPath, int pageCount,
                                                           const std::string& password = {});
    /// Three 612 x 792 pages, page 2 (0-based 1) at /Rotate 90.
    [[nodiscard]] std::shared_ptr<Document> threePages();
    /// One Letter page striped with vertical black lines `width` points wide every 2 `width`
    /// points from (72, 72) to (472, 472): at zoom 1 / `width` exactly a pixel wide each, a pixel
    /// apart.
    [[nodiscard]] std::shared_ptr<Document> stripedPage(double width);
    /// `count` Letter pages with a little text each (default 200).
    [[nodiscard]] std::shared_ptr<Document> manyPages(int count = 200);
    /// The seed document with its content fetched (60 s); null on failure.
    [[nodiscard]] std::shared_ptr<Document> seedDocument();
    /// A DocumentModel bound to `document`, owned by a shared pointer.
    [[nodiscard]] static std::shared_ptr<DocumentModel> modelOf(const std::shared_ptr<Document>& document);
    /// Waits until the PDF of the document just bound to `controller` has opened (it opens off
    /// the GUI thread); true when it is valid.
    [[nodiscard]] static bool pdfOpened(const TLDocumentController& controller);

    /// A field placed through the store (owner and rect set); the history is then cleared, so
    /// a test starts with nothing to undo. The zero identifier on failure.
    [[nodiscard]] static Object::ID placeField(Document& document, int kind, std::uint32_t page,
                                               const DocumentParticipant::ID& owner, const Rect& rect);
    /// Logs the demo account out (20 s); later calls do nothing. Tests of "no user" run last.
    [[nodiscard]] bool logout();
    /// Adds a signer (role 3) with `color` by e-mail; false on failure.
    [[nodiscard]] static bool addSigner(Document& document, const std::string& email, Color color);

private:
    QString m_folder;
    std::optional<DemoServerSession> m_demo;
    std::unique_ptr<TLSettings> m_settings;
    std::shared_ptr<SignInController> m_signIn;
    QString m_error;
    int m_pdfCount = 0;
};

/// A rig (EditorRig, StepsRig) over a temporary folder of its own, as a test object holds it:
///
///     CQ::Test::FolderRig<CQ::Test::EditorRig> m_rig;            // in the test object
///     QVERIFY2(m_rig.start(), qPrintable(m_rig.error()));        // initTestCase
///     auto document = m_rig->threePages();                       // a test
///     m_rig.stop();                                              // cleanupTestCase
template <typename Rig>
class FolderRig
{
public:
    /// The folder made and the rig started on it; false with error().
    [[nodiscard]] bool start()
    {
        if (!m_folder.isValid()) {
            m_error = QStringLiteral("no temporary folder: ") + m_folder.errorString();
            return false;
        }
        m_rig.emplace(m_folder.path());
        return m_rig->start();
    }
    /// The rig gone (logged out, server stopped); the folder stays until this goes.
    void stop() { m_rig.reset(); }
    [[nodiscard]] const QString& error() const { return m_rig ? m_rig->error() : m_error; }
    [[nodiscard]] const QTemporaryDir& folder() const { return m_folder; }

    [[nodiscard]] Rig& operator*() { return *m_rig; }
    [[nodiscard]] Rig* operator->() { return &*m_rig; }
    [[nodiscard]] const Rig* operator->() const { return &*m_rig; }

private:
    QTemporaryDir m_folder;
    std::optional<Rig> m_rig;
    QString m_error;
};

/// A tester reporting through Qt Test on each of `models`, for as long as the result lives.
[[nodiscard]] inline std::vector<std::unique_ptr<QAbstractItemModelTester>>
testModels(std::initializer_list<QAbstractItemModel*> models)
{
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    for (QAbstractItemModel* model : models)
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::QtTest));
    return testers;
}

/// One spy per signal `object`'s own class declares (not those of its bases).
[[nodiscard]] inline std::vector<std::unique_ptr<QSignalSpy>> spyOnEverySignal(QObject* object)
{
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject& meta = *object->metaObject();
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            spies.push_back(std::make_unique<QSignalSpy>(object, meta.method(i)));
    }
    return spies;
}

} // namespace CQ::Test
