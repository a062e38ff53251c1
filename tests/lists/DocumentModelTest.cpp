// The document view for QML against the real document model: user 42 signed in, documents made by the
// document manager from the fixture PDF or built by hand for other authors.
#include "Models/DocumentModel.h"

#include "../shell/ShellTestMain.h"
#include "KernelRig.h"
#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "records/AnnotationData.h"
#include "records/DocumentParticipant.h"
#include "support/DocumentFixture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QDate>
#include <QObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

using CQ::DocumentParticipant;
using Rig = CQ::Test::KernelRig;

// The author of every document that the signed-in user 42 must not own. It has to differ from
// Rig::UserID, or the cases about someone else's document would test the user's own.
constexpr std::int64_t OtherUser = 43;

DocumentParticipant::ID user(std::int64_t number)
{
    return DocumentParticipant::ID::fromUser(number);
}

// A document in state 1 that user 43 authored (not editable by user 42).
std::shared_ptr<CQ::DocumentImpl> waitingDocumentOfOther()
{
    const auto document = CQ::Test::newDocumentBy(OtherUser);
    // QVERIFY returns without a value and so cannot be used in this function; null goes up to the
    // caller, where the test checks it before use.
    if (!document)
        return nullptr;
    // notEditableWritesEmitNothing expects exactly this name and note to survive its refused
    // writes.
    document->setName("Theirs");
    document->setNote("Their note");
    document->getContentImpl()->setPageCount(3);
    document->setState(1);
    return document;
}

// `document` held by the document manager's cache, so that a save of it can succeed.
bool cache(const std::shared_ptr<CQ::DocumentImpl>& document)
{
    // The && keeps the order: the document is marked dirty only once its keys are in sync, and a
    // failure of either step gives false.
    return document->syncEncryptionKeys() &&
           CQ::DocumentManagerImpl::getInstance()->markDirty(document) == CQ::Result::Ok;
}

// Participants are listed in the order of these calls, which canNotify relies on for its indexes.
// The default status leaves a participant unread, so nobody added this way counts as having
// signed.
bool addParticipant(const std::shared_ptr<CQ::DocumentImpl>& document, std::int64_t number, std::int32_t role,
                    std::int32_t status = DocumentParticipant::StatusUnread)
{
    DocumentParticipant record;
    record.id = user(number);
    record.role = role;
    record.status = status;
    return document->getParticipantManagerImpl()->addParticipant(record) == CQ::Result::Ok;
}

// Empty text places a field that is still to be filled, other text one that is already filled. The
// result is dropped, so a field that could not be placed shows only in the caller's later checks.
void placeText(const std::shared_ptr<CQ::DocumentImpl>& document, std::int64_t owner, const std::string& text)
{
    (void)Rig::placeField(document, 0, CQ::AnnotationData::TypeText, user(owner), text);
}

// One canSend case: the document before, the answer, a change, the answer after it.
struct SendCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each call
    // builds a fresh document, or returns null when that fails.
    std::shared_ptr<CQ::DocumentImpl> (*make)();
    bool before;
    // May be null: canSend is then simply asked twice and `after` has to equal `before`.
    void (*change)(const std::shared_ptr<CQ::DocumentImpl>&);
    bool after;
};

const SendCase SendCases[] = {
    {"two signers, one without a field, until it gets one",
     [] {
         // User 43 gets a field and 44 does not, so the answer is false. The change gives 44 an
         // empty field and the answer turns true: for a draft the fields must exist, not be
         // filled.
         auto document = Rig::newDraft();
         if (document && addParticipant(document, 43, DocumentParticipant::RoleSigner) &&
             addParticipant(document, 44, DocumentParticipant::RoleSigner))
             placeText(document, 43, {});
         return document;
     },
     false, [](const std::shared_ptr<CQ::DocumentImpl>& document) { placeText(document, 44, {}); }, true},
    {"no signer, no observer, even with a field of mine",
     [] {
         // The field is there and filled, but with no participants the draft still has nobody to
         // go to, so the answer stays false.
         auto document = Rig::newDraft();
         if (document)
             placeText(document, Rig::UserID, "mine");
         return document;
     },
     false, nullptr, false},
    {"observer last, none signs first: my own field decides",
     [] {
         auto document = Rig::newDraft();
         // If this add failed, the change would lead to the same document as in the case above,
         // which cannot be sent, and the check of `after` would fail.
         if (document)
             (void)addParticipant(document, 45, DocumentParticipant::RoleObserver);
         return document;
     },
     false,
     [](const std::shared_ptr<CQ::DocumentImpl>& document) { placeText(document, Rig::UserID, "mine"); },
     true},
    {"waiting, not mine: ready once my field is filled",
     [] {
         // Here the user is a signer on a document by 43 in state 1. The field exists from the
         // start, so unlike in the drafts it is the missing text that keeps the answer false.
         auto document = waitingDocumentOfOther();
         if (document && addParticipant(document, Rig::UserID, DocumentParticipant::RoleSigner))
             placeText(document, Rig::UserID, {});
         return document;
     },
     false,
     [](const std::shared_ptr<CQ::DocumentImpl>& document) {
         // Fill the field placed above, as signing it would.
         for (const auto& page : document->getContentImpl()->getAnnotationStoreImpl()->data()) {
             for (const auto& entry : page.second) {
                 // `record` is a copy; the new text reaches the annotation only through setData.
                 CQ::AnnotationData record = entry.second->data();
                 record.text = "signed";
                 entry.second->setData(record);
             }
         }
     },
     true},
};

} // namespace

// Qt Test runs initTestCase first, then each test once per row of its _data function, and
// cleanupTestCase last. The tests share only the running rig; each builds its own document and
// model, so none depends on what another left behind.
class DocumentModelTest : public QObject
{
    Q_OBJECT

private:
    Rig m_kernel;

private slots:
    void initTestCase()
    {
        m_kernel.start();
        // A failure here makes Qt Test skip all the test functions, so none runs on a half-started
        // kernel.
        QVERIFY(!Rig::failed());
    }

    void cleanupTestCase() { m_kernel.stop(); }

    void canSend_data()
    {
        // The column carries just the index into SendCases, as an int needs no metatype
        // registration while a struct of function pointers would.
        QTest::addColumn<int>("row");
        for (int i = 0; i < static_cast<int>(std::size(SendCases)); ++i)
            QTest::newRow(SendCases[i].name) << i;
    }

    // Whether a document may be sent: the author's draft needs a field for every signer (or the observer
    // case); someone else's waiting document follows the user's own fields.
    void canSend()
    {
        QFETCH(int, row);
        const SendCase& scenario = SendCases[row];
        const auto document = scenario.make();
        QVERIFY(document);
        // Catches trouble in the rig while the document was built, before it could pass for a
        // wrong answer of canSend.
        QVERIFY(!Rig::failed());
        // Built before the change and asked again after it: the same model has to follow its
        // document, not keep the answer it first gave.
        const auto model = std::make_shared<DocumentModel>(document);
        QCOMPARE(model->canSend(), scenario.before);
        if (scenario.change)
            scenario.change(document);
        QCOMPARE(model->canSend(), scenario.after);
    }

    void statusText_data()
    {
        QTest::addColumn<qint64>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64{0} << "Draft";
        QTest::newRow("1") << qint64{1} << "Waiting for";
        QTest::newRow("2") << qint64{2} << "Completed";
        QTest::newRow("3") << qint64{3} << "Archive";
        QTest::newRow("5") << qint64{5} << "Template";
        QTest::newRow("64") << qint64{64} << "Unknown";
        QTest::newRow("128") << qint64{128} << "Sending";
        // 129 is 128 + 1: the added 1 does not bring back "Waiting for", the text stays that of
        // 128.
        QTest::newRow("129") << qint64{129} << "Sending";
        QTest::newRow("-1") << qint64{-1} << "Unknown";
    }

    // The text of each state word, read through a bound document's statusToString.
    void statusText()
    {
        QFETCH(qint64, state);
        QFETCH(QString, text);
        QCOMPARE(DocumentModel::statusText(state), text);
        // Negative states are checked through the static function only; the other rows go on to a
        // real document.
        if (state < 0)
            return;
        const auto document = waitingDocumentOfOther();
        QVERIFY(document);
        // Replaces the state 1 that the helper set, so each row reads its own state through the
        // model.
        document->setState(static_cast<CQ::Document::State>(state));
        QCOMPARE(std::make_shared<DocumentModel>(document)->statusToString(), text);
    }

    // A bound draft: "" is refused with the old name, a new name reaches the document and is told once, and
    // the same creation date written twice is told twice.
    void settersOnDraft()
    {
        const auto document = Rig::newDraft();
        QVERIFY(document);
        document->setName("Contract");
        const auto model = std::make_shared<DocumentModel>(document);
        QCOMPARE(model->pageCount(), 3);
        QCOMPARE(model->docId(), QString::fromStdString(document->getID().toString()));
        // The spies start after the document is named and the model built, so they count only what
        // the setters below emit.
        QSignalSpy names(model.get(), &DocumentModel::nameChanged);
        QSignalSpy messages(model.get(), &DocumentModel::messageChanged);
        QSignalSpy dates(model.get(), &DocumentModel::creationDateChanged);

        // The refusal is not silent: the signal carries the old name, so a view showing the empty
        // text can go back to it.
        model->setName(QString());
        QCOMPARE(names.count(), 1);
        // takeFirst also empties the spy, so the next count starts from 0 again.
        QCOMPARE(names.takeFirst().at(0).toString(), QStringLiteral("Contract"));
        QCOMPARE(document->getName(), std::string("Contract"));

        // Characters outside ASCII show that the name survives the way from QString to the
        // document's UTF-8 std::string and back.
        model->setName(QStringLiteral("Vertrag – Ü"));
        QCOMPARE(names.count(), 1);
        QCOMPARE(names.takeFirst().at(0).toString(), QStringLiteral("Vertrag – Ü"));
        QCOMPARE(QString::fromStdString(document->getName()), QStringLiteral("Vertrag – Ü"));
        model->setName(QStringLiteral("Vertrag – Ü"));
        QCOMPARE(names.count(), 0);

        model->setMessage(QStringLiteral("Please sign"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(document->getNote(), std::string("Please sign"));

        const QDate day(2024, 2, 29);
        model->setCreationDate(day);
        // No comparison with the old value here, unlike setName, which stays quiet on an equal
        // name.
        model->setCreationDate(day);
        QCOMPARE(dates.count(), 2);
    }

    // A document the user may not edit: name and message writes change nothing and tell nothing.
    void notEditableWritesEmitNothing()
    {
        const auto document = waitingDocumentOfOther();
        QVERIFY(document);
        QVERIFY(addParticipant(document, Rig::UserID, DocumentParticipant::RoleSigner));
        // With the document cached a save could go through, so unchanged values below come from
        // the refusal and not from a failed save.
        QVERIFY(cache(document));
        const auto model = std::make_shared<DocumentModel>(document);
        QVERIFY(!model->editable());
        QSignalSpy names(model.get(), &DocumentModel::nameChanged);
        QSignalSpy messages(model.get(), &DocumentModel::messageChanged);

        model->setName(QStringLiteral("Mine now"));
        model->setMessage(QStringLiteral("Changed"));
        // Unlike the empty name on a draft, a refusal for lack of edit rights does not send the
        // old value either.
        QCOMPARE(names.count(), 0);
        QCOMPARE(messages.count(), 0);
        QCOMPARE(model->name(), QStringLiteral("Theirs"));
        QCOMPARE(model->message(), QStringLiteral("Their note"));
    }

    // Index 0 is signer 44 and index 1 observer 45, so -1 and 2 lie just outside the list. The
    // first and last rows differ only in the author.
    void canNotify_data()
    {
        QTest::addColumn<bool>("mine");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("want");
        QTest::newRow("my document, signer's turn") << true << 0 << true;
        QTest::newRow("my document, observer") << true << 1 << false;
        QTest::newRow("my document, -1") << true << -1 << false;
        QTest::newRow("my document, count") << true << 2 << false;
        QTest::newRow("their document, signer's turn") << false << 0 << false;
    }

    // Reminding a participant: only the author, only at that signer's turn, false outside the list.
    void canNotify()
    {
        QFETCH(bool, mine);
        QFETCH(int, index);
        QFETCH(bool, want);
        const auto document = mine ? Rig::newDraft() : waitingDocumentOfOther();
        QVERIFY(document);
        QVERIFY(addParticipant(document, 44, DocumentParticipant::RoleSigner));
        QVERIFY(addParticipant(document, 45, DocumentParticipant::RoleObserver));
        // The draft leaves state 0 only after both participants are in; the other document is in
        // state 1 already.
        document->setState(1);
        const auto model = std::make_shared<DocumentModel>(document);
        // Confirms the setup, so that a false canNotify in the last row is owed to the author.
        QCOMPARE(model->isCurrentUserAuthor(), mine);
        QCOMPARE(model->canNotify(index), want);
    }

    // No document: the setters fill the caches without a signal for the written properties, the state has
    // no text and every check is false.
    void unbound()
    {
        const auto model = std::make_shared<DocumentModel>(std::shared_ptr<CQ::Document>());
        QSignalSpy names(model.get(), &DocumentModel::nameChanged);
        QSignalSpy messages(model.get(), &DocumentModel::messageChanged);
        QSignalSpy orders(model.get(), &DocumentModel::hasOrderChanged);
        QSignalSpy statuses(model.get(), &DocumentModel::statusChanged);

        model->setName(QStringLiteral("Draft name"));
        model->setMessage(QStringLiteral("Note"));
        model->setHasOrder(true);
        model->setStatus(2);
        model->setEditable(true);
        QCOMPARE(model->name(), QStringLiteral("Draft name"));
        QCOMPARE(model->message(), QStringLiteral("Note"));
        QVERIFY(model->hasOrder());
        QCOMPARE(model->status(), 2);
        QVERIFY(model->editable());
        QCOMPARE(names.count() + messages.count() + orders.count(), 0);
        // The status is the exception: its setter emits even without a document.
        QCOMPARE(statuses.count(), 1);
        // The cached status 2 would read "Completed" in statusText; without a document the text
        // ignores it, and it also differs from the "Unknown" of an unlisted state.
        QCOMPARE(model->statusToString(), QStringLiteral("Unknown status"));
        QCOMPARE(model->docId(), QString());
        QVERIFY(model->authorId().isNone());
        // Asked after setEditable(true) and setStatus(2), so the cached values alone must not turn
        // any of these true.
        const bool checks[] = {model->canSend(),
                               model->canUndo(),
                               model->canRedo(),
                               model->canNotify(0),
                               model->isCurrentUserAuthor(),
                               model->isDocumentUnread()};
        for (const bool check : checks)
            QVERIFY(!check);
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included below, after
// the class definition it needs.
CQ_SHELL_TEST_MAIN(DocumentModelTest)

#include "DocumentModelTest.moc"
