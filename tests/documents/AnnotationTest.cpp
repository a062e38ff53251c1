#include "documents/Annotation.h"

#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/CheckboxAnnotation.h"
#include "documents/DateAnnotation.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/FileGC.h"
#include "documents/FreepaintAnnotation.h"
#include "documents/InitialsAnnotation.h"
#include "documents/SignatureAnnotation.h"
#include "documents/TextAnnotation.h"
#include "files/manager/FileManager.h"
#include "foundation/Listener.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "records/FieldEmptiness.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/DocumentFixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Annotation;
using CQ::AnnotationData;
using CQ::AnnotationImpl;
using CQ::AnnotationStoreImpl;
using CQ::CheckboxAnnotation;
using CQ::Color;
using CQ::DateAnnotation;
using CQ::Document;
using CQ::DocumentImpl;
using CQ::DocumentManagerImpl;
using CQ::DocumentParticipant;
using CQ::FileManager;
using CQ::Rect;
using CQ::Result;
using CQ::TextAnnotation;
using CQ::Test::DocumentFixture;
using ID = CQ::Object::ID;
using PID = DocumentParticipant::ID;

constexpr int Changed = CQ::EventKind::FieldChanged;
constexpr int FileUploaded = CQ::EventKind::FileUploaded;
constexpr int FileDeleted = CQ::EventKind::FileDeleted;

// What a field looked like when one of its FieldChanged events was broadcast.
struct Seen
{
    bool flag;
    PID owner;
    bool empty;
};

// Records every FieldChanged event with the watched field's owner and emptiness at
// that moment (listeners run on the changing thread, after the record
// mutex was released).
class ChangeListener : public CQ::Listener
{
public:
    std::vector<int> kinds() const override { return {Changed}; }
    void onEvent(const CQ::Event& event) override
    {
        const std::lock_guard lock(m_mutex);
        Seen seen{event.flag(), {}, true};
        if (m_field) {
            seen.owner = m_field->getOwner();
            seen.empty = m_field->isEmpty();
        }
        m_seen.push_back(seen);
    }
    void watch(std::shared_ptr<AnnotationImpl> field)
    {
        const std::lock_guard lock(m_mutex);
        m_field = std::move(field);
    }
    std::vector<Seen> take()
    {
        const std::lock_guard lock(m_mutex);
        std::vector<Seen> seen;
        seen.swap(m_seen);
        return seen;
    }
    std::vector<bool> takeFlags()
    {
        std::vector<bool> flags;
        for (const Seen& seen : take())
            flags.push_back(seen.flag);
        return flags;
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<AnnotationImpl> m_field;
    std::vector<Seen> m_seen;
};

class AnnotationTest : public DocumentFixture
{
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        m_listener = std::make_shared<ChangeListener>();
        ASSERT_EQ(DocumentManagerImpl::getInstance()->addListener(m_listener), Result::Ok);
    }
    void TearDown() override
    {
        m_listener->watch({});
        (void)DocumentManagerImpl::getInstance()->removeListener(m_listener);
        DocumentFixture::TearDown();
    }

    static std::shared_ptr<AnnotationStoreImpl> storeOf(const std::shared_ptr<DocumentImpl>& document)
    {
        return document->getContentImpl()->getAnnotationStoreImpl();
    }

    // A field of `kind` owned by `owner`, put on page 0 through the store's
    // record (no step, no event), as loading does.
    static std::shared_ptr<AnnotationImpl> place(const std::shared_ptr<DocumentImpl>& document, int kind,
                                                 const PID& owner = {})
    {
        auto field = AnnotationImpl::createByType(kind, document);
        AnnotationData record = field->data();
        record.owner = owner;
        record.rect = Rect{0.1, 0.2, 0.3, 0.05};
        field->setData(record);
        const auto store = storeOf(document);
        CQ::AnnotationStoreData map = store->data();
        map[0].emplace(field->getID(), field);
        store->setData(std::move(map));
        return field;
    }

    // A file of `bytes` in the fixture's folder.
    std::string sourceFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = kernel().folder() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string contentOf(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static ID imageOf(const AnnotationImpl& field) { return field.data().fileID; }
    static bool stored(const ID& fileID) { return FileManager::getInstance()->isFileAvailable(fileID); }

    std::shared_ptr<ChangeListener> m_listener;
};

// One kind's value: how the owner fills it.
struct KindCase
{
    int kind;
    const char* name;
    std::function<Result(Annotation&, const std::string& imagePath)> fill;
    // Rows recorded by a successful fill.
    std::vector<int> fillRows;
};

Result fillImage(Annotation& field, const std::string& path)
{
    if (auto* signature = dynamic_cast<CQ::SignatureAnnotation*>(&field))
        return signature->setImage(path);
    if (auto* initials = dynamic_cast<CQ::InitialsAnnotation*>(&field))
        return initials->setImage(path);
    if (auto* drawing = dynamic_cast<CQ::FreepaintAnnotation*>(&field))
        return drawing->setImage(path);
    ADD_FAILURE() << "not an image field";
    return Result::Failed;
}

const std::vector<KindCase>& kindCases()
{
    static const std::vector<KindCase> cases{
        {AnnotationData::TypeSignature, "signature", fillImage, {Changed, FileUploaded}},
        {AnnotationData::TypeInitials, "initials", fillImage, {Changed, FileUploaded}},
        {AnnotationData::TypeText,
         "text",
         [](Annotation& field, const std::string&) {
             return dynamic_cast<TextAnnotation&>(field).setText("Ana");
         },
         {Changed}},
        {AnnotationData::TypeDate,
         "date",
         [](Annotation& field, const std::string&) {
             return dynamic_cast<DateAnnotation&>(field).setDate(1);
         },
         {Changed}},
        {AnnotationData::TypeCheckbox,
         "check box",
         [](Annotation& field, const std::string&) {
             return dynamic_cast<CheckboxAnnotation&>(field).setState(CheckboxAnnotation::Unchecked);
         },
         {Changed}},
        {AnnotationData::TypeFreepaint, "free paint", fillImage, {Changed, FileUploaded}},
    };
    return cases;
}

TEST_F(AnnotationTest, EveryKindFillsResetsAndUndoesAndOnlyItsOwnerFillsIt)
{
    // Per kind: a new field is empty; the owner's fill is one step that
    // marks, records and broadcasts FieldChanged (images also FileUploaded) and makes it filled;
    // reset empties it as one more step (flag set); undo brings the value
    // back (flag clear). Another participant's field refuses the fill with 4,
    // records nothing and stays empty.
    const std::string image = sourceFile("image.png", "\x89PNG image bytes");
    for (const KindCase& kindCase : kindCases()) {
        SCOPED_TRACE(kindCase.name);
        auto document = newDocument();
        ASSERT_TRUE(document);
        const auto field = place(document, kindCase.kind);
        const auto others = place(document, kindCase.kind, PID::fromUser(7));
        EXPECT_EQ(field->getType(), kindCase.kind);
        EXPECT_TRUE(field->isEmpty());
        EXPECT_TRUE(CQ::isEmptyField(field->data()));
        EXPECT_TRUE(field->isMine());
        EXPECT_FALSE(others->isMine());
        clearEvents();
        (void)m_listener->take();

        EXPECT_EQ(kindCase.fill(*others, image), Result::Unavailable);
        EXPECT_TRUE(others->isEmpty());
        EXPECT_FALSE(storeOf(document)->canUndo());
        EXPECT_TRUE(eventKinds().empty());
        EXPECT_TRUE(m_listener->take().empty());

        ASSERT_EQ(kindCase.fill(*field, image), Result::Ok);
        EXPECT_FALSE(field->isEmpty());
        EXPECT_TRUE(document->hasChanges());
        EXPECT_EQ(eventKinds(), kindCase.fillRows);
        ASSERT_EQ(field->reset(), Result::Ok);
        EXPECT_TRUE(field->isEmpty());
        EXPECT_EQ(field->undo(), Result::Ok);
        EXPECT_FALSE(field->isEmpty());
        EXPECT_EQ(m_listener->takeFlags(), (std::vector<bool>{true, true, false}));
        EXPECT_EQ(storeOf(document)->groupCount(), 2U);
    }
}

TEST_F(AnnotationTest, KindsCarryTheirInterfacesAndDefaults)
{
    // The factory makes each kind's class with its defaults and throws for
    // kinds outside 1 to 6; a record of kind 0 cannot be copied.
    auto document = newDocument();
    ASSERT_TRUE(document);
    for (const KindCase& kindCase : kindCases()) {
        SCOPED_TRACE(kindCase.name);
        const auto field = AnnotationImpl::createByType(kindCase.kind, document);
        ASSERT_TRUE(field);
        EXPECT_FALSE(field->getID().isZero());
        EXPECT_EQ(field->getType(), kindCase.kind);
        EXPECT_EQ(field->getOwner(), PID());
        EXPECT_EQ(field->getRect(), Rect());
        EXPECT_EQ(dynamic_cast<CQ::TextAttrAnnotation*>(field.get()) != nullptr,
                  AnnotationData::hasTextAttributes(kindCase.kind));
        EXPECT_EQ(dynamic_cast<CQ::SignatureAnnotation*>(field.get()) != nullptr,
                  kindCase.kind == AnnotationData::TypeSignature);
        EXPECT_EQ(dynamic_cast<CQ::InitialsAnnotation*>(field.get()) != nullptr,
                  kindCase.kind == AnnotationData::TypeInitials);
        EXPECT_EQ(dynamic_cast<CQ::FreepaintAnnotation*>(field.get()) != nullptr,
                  kindCase.kind == AnnotationData::TypeFreepaint);
        EXPECT_EQ(dynamic_cast<CheckboxAnnotation*>(field.get()) != nullptr,
                  kindCase.kind == AnnotationData::TypeCheckbox);
    }
    const auto text = std::dynamic_pointer_cast<TextAnnotation>(
        AnnotationImpl::createByType(AnnotationData::TypeText, document));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->getText(), "");
    EXPECT_EQ(text->getFontName(), "Font1-Regular");
    EXPECT_EQ(text->getFontSize(), 12U);
    EXPECT_EQ(text->getFontColor(), (Color{0, 0, 0, 255}));
    const auto date = std::dynamic_pointer_cast<DateAnnotation>(
        AnnotationImpl::createByType(AnnotationData::TypeDate, document));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->getDate(), 0);
    EXPECT_TRUE(date->isEmpty());

    for (const int kind : {0, 7, -1})
        EXPECT_THROW((void)AnnotationImpl::createByType(kind, document), std::runtime_error) << kind;
    const AnnotationData none;
    EXPECT_THROW(AnnotationData copy(none), std::runtime_error);
}

TEST_F(AnnotationTest, TextAttributesFollowEditingOrFillingRights)
{
    // The author edits another participant's text field's font in a draft;
    // an empty font name is stored and reads as the default; a field whose
    // record is of another kind throws; in a signing document the font of a
    // field that is neither editable nor the user's is refused with 4.
    auto document = newDocument();
    ASSERT_TRUE(document);
    const auto field = std::dynamic_pointer_cast<TextAnnotation>(
        place(document, AnnotationData::TypeText, PID::fromUser(7)));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->setFontName("Font1-Bold"), Result::Ok);
    EXPECT_EQ(field->getFontName(), "Font1-Bold");
    EXPECT_EQ(field->setFontName(""), Result::Ok);
    EXPECT_EQ(field->getFontName(), "Font1-Regular");
    EXPECT_EQ(std::dynamic_pointer_cast<AnnotationImpl>(field)->data().fontName, "");
    EXPECT_EQ(field->setFontColor(Color{1, 2, 3, 4}), Result::Ok);
    EXPECT_EQ(field->getFontColor(), (Color{1, 2, 3, 4}));
    EXPECT_EQ(field->setFontSize(30), Result::Ok);
    EXPECT_EQ(field->getFontSize(), 30U);
    EXPECT_EQ(field->setText("not mine"), Result::Unavailable);
    EXPECT_EQ(storeOf(document)->groupCount(), 4U);
    EXPECT_EQ(field->undo(), Result::Ok);
    EXPECT_EQ(field->getFontSize(), 12U);

    // A record of another kind under the text class.
    const auto impl = std::dynamic_pointer_cast<AnnotationImpl>(field);
    AnnotationData box(AnnotationData::TypeCheckbox);
    box.id = impl->getID();
    const AnnotationData kept = impl->data();
    impl->setData(box);
    EXPECT_THROW((void)field->getFontName(), std::runtime_error);
    EXPECT_THROW((void)field->setFontSize(9), std::runtime_error);
    impl->setData(kept);

    document->setState(Document::StateSigning);
    EXPECT_FALSE(field->isEditable());
    EXPECT_EQ(field->setFontSize(9), Result::Unavailable);
    EXPECT_EQ(field->getFontSize(), 12U);
}

TEST_F(AnnotationTest, IsMineFollowsTheFillRuleAndTheOwner)
{
    // Who may fill a field: in a draft the author for unassigned fields and
    // their own; while signing a listed signer who has not sent; never an
    // owner by e-mail or another user, never with nobody signed in.
    struct Case
    {
        const char* name;
        Document::State state;
        PID owner;
        int signerStatus; // 0: the user is not listed
        bool mine;
    };
    const PID me = PID::fromUser(UserID);
    const Case cases[] = {
        {"draft, unassigned", Document::StateDraft, PID(), 0, true},
        {"draft, mine", Document::StateDraft, me, 0, true},
        {"draft, another user's", Document::StateDraft, PID::fromUser(7), 0, false},
        {"draft, by e-mail", Document::StateDraft, PID::fromEmail("a@x.example"), 0, false},
        {"signing, unlisted", Document::StateSigning, me, 0, false},
        {"signing, signer", Document::StateSigning, me, DocumentParticipant::StatusSigning, true},
        {"signing, signer unassigned", Document::StateSigning, PID(), DocumentParticipant::StatusWaiting,
         true},
        {"signing, sent", Document::StateSigning, me, DocumentParticipant::StatusSent, false},
        {"completed", Document::StateCompleted, me, DocumentParticipant::StatusSigning, false},
        {"template", Document::StateTemplate, me, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = newDocument();
        ASSERT_TRUE(document);
        if (c.signerStatus != 0) {
            // The document of another author, the user invited to sign.
            DocumentParticipant author;
            author.id = PID::fromUser(7);
            author.role = DocumentParticipant::RoleAuthor;
            document->setAuthor(author);
            DocumentParticipant signer;
            signer.id = me;
            signer.role = DocumentParticipant::RoleSigner;
            signer.status = c.signerStatus;
            ASSERT_EQ(document->getParticipantManagerImpl()->addParticipant(signer), Result::Ok);
        }
        document->setState(c.state);
        const auto field = place(document, AnnotationData::TypeCheckbox, c.owner);
        EXPECT_EQ(field->isMine(), c.mine);
    }
    auto document = newDocument();
    const auto field = place(document, AnnotationData::TypeCheckbox);
    EXPECT_TRUE(field->isMine());
    kernel().signOut();
    EXPECT_FALSE(field->isMine());
    EXPECT_FALSE(field->isEditable());
}

TEST_F(AnnotationTest, SetRectIsOneStepAndUndoReplaysItQuietly)
{
    // setRect and its undo raise two 84s, flag set then clear, and each
    // writes the document; an equal rect is still a step; an archived
    // document or a field whose document has gone refuses it with 4.
    auto document = newDocument();
    ASSERT_TRUE(document);
    const auto field = place(document, AnnotationData::TypeText);
    const Rect old = field->getRect();
    const Rect moved{0.5, 0.5, 0.2, 0.1};
    clearEvents();
    (void)m_listener->take();

    ASSERT_EQ(field->setRect(moved), Result::Ok);
    EXPECT_EQ(field->getRect(), moved);
    ASSERT_EQ(field->undo(), Result::Ok);
    EXPECT_EQ(field->getRect(), old);
    EXPECT_EQ(m_listener->takeFlags(), (std::vector<bool>{true, false}));
    EXPECT_EQ(eventKinds(), (std::vector<int>{Changed, Changed}));
    ASSERT_EQ(field->redo(), Result::Ok);
    EXPECT_EQ(field->getRect(), moved);
    EXPECT_EQ(m_listener->takeFlags(), (std::vector<bool>{false}));
    ASSERT_EQ(field->setRect(moved), Result::Ok);
    EXPECT_EQ(storeOf(document)->groupCount(), 2U);

    // Each change wrote the document: the stored field is the moved one.
    CQ::DocumentsStorage::Records records;
    const auto documents = CQ::Storage::getInstance()->documentsStorage();
    ASSERT_TRUE(documents);
    ASSERT_EQ(documents->loadDocument(document->getID(), records), Result::Ok);
    EXPECT_EQ(records.annotations.at(0).at(field->getID()).rect, moved);
    (void)m_listener->take();

    document->setState(Document::StateArchived);
    EXPECT_EQ(field->setRect(old), Result::Unavailable);
    EXPECT_EQ(field->getRect(), moved);
    EXPECT_TRUE(m_listener->take().empty());

    document->setState(Document::StateDraft);
    const std::weak_ptr<DocumentImpl> watch = document;
    document.reset();
    DocumentManagerImpl::getInstance()->reset();
    ASSERT_TRUE(watch.expired());
    EXPECT_EQ(field->setRect(old), Result::Unavailable);
    EXPECT_EQ(field->getRect(), moved);
}

TEST_F(AnnotationTest, SetOwnerToAnotherParticipantEmptiesTheFieldInOneGroup)
{
    // A filled text field given to another signer: one group of two steps
    // (owner, then the emptied text); one undo restores the text first,
    // then the owner. Giving it to the user or to its owner keeps the value;
    // the current owner adds no step; an archived document refuses with 4.
    auto document = newDocument();
    ASSERT_TRUE(document);
    const auto field = place(document, AnnotationData::TypeText);
    const auto text = std::dynamic_pointer_cast<TextAnnotation>(field);
    ASSERT_EQ(text->setText("Ana"), Result::Ok);
    const auto store = storeOf(document);
    ASSERT_EQ(store->groupCount(), 1U);
    m_listener->watch(field);
    (void)m_listener->take();

    const PID other = PID::fromUser(7);
    ASSERT_EQ(field->setOwner(other), Result::Ok);
    EXPECT_EQ(field->getOwner(), other);
    EXPECT_EQ(text->getText(), "");
    EXPECT_EQ(store->groupCount(), 2U);
    const std::vector<Seen> forward = m_listener->take();
    ASSERT_EQ(forward.size(), 2U);
    EXPECT_EQ(forward[0].owner, other);
    EXPECT_FALSE(forward[0].empty);
    EXPECT_TRUE(forward[1].empty);

    ASSERT_EQ(field->undo(), Result::Ok);
    EXPECT_EQ(field->getOwner(), PID());
    EXPECT_EQ(text->getText(), "Ana");
    const std::vector<Seen> backward = m_listener->take();
    ASSERT_EQ(backward.size(), 2U);
    // The text came back while the other participant still owned it.
    EXPECT_EQ(backward[0].owner, other);
    EXPECT_FALSE(backward[0].empty);
    EXPECT_EQ(backward[1].owner, PID());
    EXPECT_FALSE(backward[0].flag);
    EXPECT_FALSE(backward[1].flag);
    ASSERT_EQ(field->undo(), Result::Ok);
    EXPECT_EQ(text->getText(), "");
    EXPECT_EQ(field->undo(), Result::NothingToUndo);
    ASSERT_EQ(field->redo(), Result::Ok);
    (void)m_listener->take();

    // Quietly to the signed-in user: one step, the value kept.
    const PID me = PID::fromUser(UserID);
    ASSERT_EQ(field->setOwner(me, true), Result::Ok);
    EXPECT_EQ(text->getText(), "Ana");
    EXPECT_EQ(m_listener->takeFlags(), (std::vector<bool>{false}));
    const std::size_t groups = store->groupCount();
    EXPECT_EQ(field->setOwner(me), Result::Ok);
    EXPECT_EQ(store->groupCount(), groups);

    document->setState(Document::StateArchived);
    EXPECT_EQ(field->setOwner(other), Result::Unavailable);
    EXPECT_EQ(field->getOwner(), me);
    EXPECT_EQ(store->groupCount(), groups);
}

TEST_F(AnnotationTest, CloneCopiesPlaceAndLooksButNotTheValue)
{
    // A clone for another document has a new identifier, the rect and text
    // attributes of the source, no owner and no value, and belongs to the
    // target's history.
    auto source = newDocument();
    auto target = newDocument();
    ASSERT_TRUE(source && target);
    const auto text = place(source, AnnotationData::TypeText, PID::fromUser(UserID));
    const auto attributes = std::dynamic_pointer_cast<TextAnnotation>(text);
    ASSERT_EQ(attributes->setText("Ana"), Result::Ok);
    ASSERT_EQ(attributes->setFontName("Font1-Italic"), Result::Ok);
    ASSERT_EQ(attributes->setFontColor(Color{9, 8, 7, 6}), Result::Ok);
    ASSERT_EQ(attributes->setFontSize(20), Result::Ok);
    const auto box = place(source, AnnotationData::TypeCheckbox);
    ASSERT_EQ(std::dynamic_pointer_cast<CheckboxAnnotation>(box)->setState(CheckboxAnnotation::Checked),
              Result::Ok);

    const auto textClone = AnnotationImpl::cloneForDocument(*text, target);
    AnnotationData expected = text->data();
    expected.id = textClone->getID();
    expected.owner = PID();
    expected.text.clear();
    EXPECT_NE(textClone->getID(), text->getID());
    EXPECT_EQ(textClone->data(), expected);
    EXPECT_EQ(textClone->document(), target);
    EXPECT_EQ(textClone->master(), std::shared_ptr<CQ::UndoableImpl>(storeOf(target)));

    const auto boxClone = AnnotationImpl::cloneForDocument(*box, target);
    EXPECT_EQ(boxClone->getType(), AnnotationData::TypeCheckbox);
    EXPECT_EQ(boxClone->getRect(), box->getRect());
    EXPECT_TRUE(boxClone->isEmpty());
    EXPECT_FALSE(storeOf(target)->canUndo());
}

TEST_F(AnnotationTest, ImagesAreStoredEncryptedAndRemovedOnlyWithTheirValue)
{
    // The owner's setImage stores an encrypted file whose plain copy has the
    // source's bytes and records FieldChanged, FileUploaded; setImage("") removes it with FieldChanged
    // only, and undo brings the file back; a source that cannot be stored
    // gives the file store's result with no step.
    auto document = newDocument();
    ASSERT_TRUE(document);
    const auto field = place(document, AnnotationData::TypeSignature);
    const auto signature = std::dynamic_pointer_cast<CQ::SignatureAnnotation>(field);
    EXPECT_EQ(signature->getImagePath(), "");
    const std::string bytes = "\x89PNG the signature";
    clearEvents();

    ASSERT_EQ(signature->setImage(sourceFile("signature.png", bytes)), Result::Ok);
    const ID image = imageOf(*field);
    EXPECT_FALSE(image.isZero());
    EXPECT_TRUE(stored(image));
    EXPECT_NE(contentOf(FileManager::getInstance()->rootPath() + image.toString()), bytes);
    const std::string plain = signature->getImagePath();
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(contentOf(plain), bytes);
    EXPECT_EQ(eventKinds(), (std::vector<int>{Changed, FileUploaded}));

    clearEvents();
    ASSERT_EQ(signature->setImage(""), Result::Ok);
    EXPECT_TRUE(field->isEmpty());
    EXPECT_EQ(signature->getImagePath(), "");
    EXPECT_EQ(eventKinds(), (std::vector<int>{Changed}));
    ASSERT_EQ(field->undo(), Result::Ok);
    EXPECT_EQ(imageOf(*field), image);
    EXPECT_TRUE(stored(image));

    const std::size_t groups = storeOf(document)->groupCount();
    EXPECT_NE(signature->setImage(kernel().folder() / "missing.png"), Result::Ok);
    EXPECT_NE(signature->setImage(sourceFile("empty.png", "")), Result::Ok);
    EXPECT_EQ(imageOf(*field), image);
    EXPECT_EQ(storeOf(document)->groupCount(), groups);
}

TEST_F(AnnotationTest, AReplacedImageIsReleasedWhenNoStepCanShowItAgain)
{
    // After reset of an initials field, clearing the history releases the
    // old file and records FileDeleted; with an undo before the clear the field
    // shows the file again, so it stays and nothing is recorded. A file a
    // request to the server read with the field is released here only: the
    // server keeps it for a change that brings the field back. A file
    // replaced by another goes when the history goes; the one shown stays.
    struct Case
    {
        const char* name;
        bool sent;
        bool undoFirst;
        bool sentThenRedone;
        bool released;
        bool deletedOnServer;
    };
    const Case cases[] = {{"reset, clear", false, false, false, true, true},
                          {"reset, undo, clear", false, true, false, false, false},
                          {"sent, reset, clear", true, false, false, true, false},
                          {"reset, undo, sent, redo, clear", false, true, true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = newDocument();
        ASSERT_TRUE(document);
        const auto field = place(document, AnnotationData::TypeInitials);
        const auto initials = std::dynamic_pointer_cast<CQ::InitialsAnnotation>(field);
        ASSERT_EQ(initials->setImage(sourceFile("initials.png", "AB")), Result::Ok);
        const ID image = imageOf(*field);
        if (c.sent) {
            EXPECT_EQ(field->dataForServer().fileID, image);
        }
        ASSERT_EQ(field->reset(), Result::Ok);
        EXPECT_TRUE(field->isEmpty());
        EXPECT_TRUE(stored(image));
        if (c.undoFirst) {
            ASSERT_EQ(field->undo(), Result::Ok);
            if (c.sentThenRedone) {
                EXPECT_EQ(field->dataForServer().fileID, image);
                ASSERT_EQ(field->redo(), Result::Ok);
            }
        }
        clearEvents();
        field->clear();
        EXPECT_EQ(stored(image), !c.released);
        EXPECT_EQ(eventKinds(), c.deletedOnServer ? std::vector<int>{FileDeleted} : std::vector<int>{});
    }

    auto document = newDocument();
    ASSERT_TRUE(document);
    const auto field = place(document, AnnotationData::TypeFreepaint);
    const auto drawing = std::dynamic_pointer_cast<CQ::FreepaintAnnotation>(field);
    ASSERT_EQ(drawing->setImage(sourceFile("first.png", "first")), Result::Ok);
    const ID first = imageOf(*field);
    ASSERT_EQ(drawing->setImage(sourceFile("second.png", "second")), Result::Ok);
    const ID second = imageOf(*field);
    clearEvents();
    const std::weak_ptr<DocumentImpl> watch = document;
    document.reset();
    DocumentManagerImpl::getInstance()->reset();
    ASSERT_TRUE(watch.expired());
    EXPECT_FALSE(stored(first));
    EXPECT_TRUE(stored(second));
    EXPECT_EQ(eventKinds(), (std::vector<int>{FileDeleted}));
}

TEST_F(AnnotationTest, FileGuardReleasesOnceAndSkipsZeroAndShownFiles)
{
    // A guard releases its file and records FileDeleted when its last holder goes;
    // a zero file, or a file the guarding field still shows, is left alone.
    auto document = newDocument();
    ASSERT_TRUE(document);
    const auto field = place(document, AnnotationData::TypeSignature);
    ASSERT_EQ(std::dynamic_pointer_cast<CQ::SignatureAnnotation>(field)->setImage(sourceFile("s.png", "sig")),
              Result::Ok);
    const ID shown = imageOf(*field);
    clearEvents();
    {
        auto guard = std::make_shared<CQ::FileGC>(document->getID(), shown, field);
        auto copy = guard;
        CQ::FileGC zero(document->getID(), ID());
    }
    EXPECT_TRUE(stored(shown));
    EXPECT_TRUE(eventKinds().empty());

    auto guard = std::make_shared<CQ::FileGC>(document->getID(), shown);
    auto copy = guard;
    guard.reset();
    EXPECT_TRUE(stored(shown));
    copy.reset();
    EXPECT_FALSE(stored(shown));
    EXPECT_EQ(eventKinds(), (std::vector<int>{FileDeleted}));
}

} // namespace
