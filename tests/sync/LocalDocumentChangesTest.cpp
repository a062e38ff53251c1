// A document's note, folder or sign order changed here is held against other
// devices' changes of it until the server has answered for this device's own
// change, as its name is: another device's change the server ordered before
// this device's would otherwise undo it here while the server keeps it.
#include "documents/DocumentImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "sync/ServerEventFixture.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

// A server event's type and field.
struct Change
{
    int type;
    corequill::DocumentField field;
};

// One property of a document: how this device changes it, how it reads here
// and as stored, and another device's change of it as the server tells it.
struct Property
{
    const char* name;
    corequill::MessageType request;
    DocumentHold hold;
    std::function<Result(DocumentImpl&, const std::string&)> change;
    // Sets the value here without telling the server.
    std::function<void(DocumentImpl&, const std::string&)> set;
    std::function<std::string(DocumentImpl&)> here;
    std::function<std::string(const DocumentsStorage::Records&)> stored;
    std::function<Change(DocumentImpl&, const std::string&)> changed;
    // Values: this device's, another device's older and newer ones.
    std::string mine;
    std::string older;
    std::string newer;
};

void PrintTo(const Property& property, std::ostream* out)
{
    *out << property.name;
}

const std::string kFolderHere = Object::ID(1, 2, 3, 4).toString();
const std::string kFolderOlder = Object::ID(5, 6, 7, 8).toString();
const std::string kFolderNewer = Object::ID(9, 10, 11, 12).toString();

Change noteChanged(DocumentImpl& document, const std::string& note)
{
    Change change{ServerEventType::FieldChanged, {}};
    idToProto(document.data().noteFieldID, *change.field.mutable_field_id());
    change.field.set_field_type(corequill::PROPERTY_NOTE);
    change.field.set_field_flags(corequill::STRING);
    change.field.set_string_data(Crypto::encryptText(note, document.getEncryptionKey()));
    return change;
}

Change moved(DocumentImpl&, const std::string& folder)
{
    Change change{ServerEventType::ParentChanged, {}};
    change.field.set_field_type(corequill::PROPERTY_PARENT);
    idToProto(Object::ID::fromString(folder), *change.field.mutable_file_id());
    return change;
}

Change signOrderChanged(DocumentImpl&, const std::string& signOrder)
{
    Change change{ServerEventType::SignOrderChanged, {}};
    change.field.set_integer_data(signOrder == "1" ? 1 : 0);
    return change;
}

const std::vector<Property> kProperties = {
    {"note", corequill::CQ_DOCUMENT_FIELD_UPDATE, DocumentHold::Note,
     [](DocumentImpl& document, const std::string& note) { return document.changeNote(note); },
     [](DocumentImpl& document, const std::string& note) { document.setNote(note); },
     [](DocumentImpl& document) { return document.getNote(); },
     [](const DocumentsStorage::Records& records) { return records.document.note; }, noteChanged, "Here",
     "Older", "Newer"},
    {"folder", corequill::CQ_DOCUMENT_CHANGE_PARENT, DocumentHold::Folder,
     [](DocumentImpl& document, const std::string& folder) {
         return document.changeParentID(Object::ID::fromString(folder));
     },
     [](DocumentImpl& document, const std::string& folder) {
         document.setParentID(Object::ID::fromString(folder));
     },
     [](DocumentImpl& document) { return document.getParentID().toString(); },
     [](const DocumentsStorage::Records& records) { return records.document.parentID.toString(); }, moved,
     kFolderHere, kFolderOlder, kFolderNewer},
    {"sign order", corequill::CQ_DOCUMENT_SIGN_ORDER, DocumentHold::SignOrder,
     [](DocumentImpl& document, const std::string& signOrder) {
         return document.getParticipantManagerImpl()->changeSignOrder(signOrder == "1");
     },
     [](DocumentImpl& document, const std::string& signOrder) {
         (void)document.getParticipantManagerImpl()->setSignOrder(signOrder == "1");
     },
     [](DocumentImpl& document) { return document.getParticipantManagerImpl()->hasSignOrder() ? "1" : "0"; },
     [](const DocumentsStorage::Records& records) { return records.participants.signOrder ? "1" : "0"; },
     signOrderChanged, "1", "0", "0"},
};

} // namespace

class LocalDocumentChangesTest : public ServerEventFixture, public ::testing::WithParamInterface<Property>
{
protected:
    void SetUp() override
    {
        ServerEventFixture::SetUp();
        m_document = serverDocument();
        ASSERT_TRUE(m_document);
        setPosition(kStart, true);
    }

    const Property& property() const { return GetParam(); }

    // Another device of this account changing the property.
    EventInfo changed(std::int64_t id, const std::string& value) const
    {
        const Change change = property().changed(*m_document, value);
        EventInfo info = fieldEvent(id, change.type, m_document->getID(), change.field);
        info.set_user_id(UserID);
        return info;
    }

    // This device's own change coming back from the server.
    EventInfo echo(std::int64_t id) const
    {
        EventInfo info = changed(id, property().mine);
        const EventInfo own = ownDeviceEvent(id, info.event_type(), m_document->getID());
        info.set_user_id(own.user_id());
        info.set_device_id(own.device_id());
        return info;
    }

    std::string here() const { return property().here(*m_document); }
    std::string stored() const { return property().stored(storedRecords(m_document->getID())); }

    std::shared_ptr<DocumentImpl> m_document;
};

// Changed here while the server does not answer: another device's change,
// which the server ordered first, by pull or pushed, must not undo it.
// Delivered, the server then holds this device's value: the page that brings
// the other device's change and this device's own back after it leaves the
// value here. Once answered for, another device's newer change is applied.
TEST_P(LocalDocumentChangesTest, AChangeHereKeepsItsValueAgainstOlderOnes)
{
    peer().queue(property().request, ProtocolPeer::Action::send(answered(property().request, 500)));
    ASSERT_EQ(property().change(*m_document, property().mine), Result::Ok);
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(property().request), 1u);

    pull({changed(kStart + 1, property().older)});
    EXPECT_EQ(here(), property().mine) << "an older change by pull";
    pump()->queueEvent(changed(kStart + 2, property().older));
    ASSERT_TRUE(pullDone());
    EXPECT_EQ(here(), property().mine) << "an older change pushed";

    pump()->pushAll();
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(property().request), 2u);
    pull({changed(kStart + 2, property().older), echo(kStart + 3)});
    EXPECT_EQ(here(), property().mine) << "the older change and the echo in one page";
    EXPECT_EQ(stored(), property().mine);

    pull({changed(kStart + 4, property().newer)});
    EXPECT_EQ(here(), property().newer);
    EXPECT_EQ(stored(), property().newer);
}

// Delivered at once, with no fault: the other device's change reached the
// server just before, and the push channel brings it between this device's
// request and its answer's arrival here (the server answered, the answer is
// read after). A pull then brings both in the server's order.
TEST_P(LocalDocumentChangesTest, AChangeOrderedAfterAnotherDevicesKeepsItsValue)
{
    peer().holdReplies();
    ASSERT_EQ(property().change(*m_document, property().mine), Result::Ok);
    ASSERT_TRUE(eventually([&] { return requestsOf(property().request) == 1; }));
    pump()->queueEvent(changed(kStart + 1, property().older));
    ASSERT_TRUE(eventually([&] { return pump()->incomingTaskCount() == 0; }));
    peer().releaseReplies();
    ASSERT_TRUE(drain());
    ASSERT_TRUE(pullDone());
    EXPECT_EQ(here(), property().mine) << "pushed while the change was unanswered";

    pull({changed(kStart + 1, property().older), echo(kStart + 2)});
    EXPECT_EQ(here(), property().mine);
    EXPECT_EQ(stored(), property().mine);
}

// The change is held from before its value can be read here: a push of this
// device's earlier change coming back in between (or another device's) would
// otherwise be taken for a newer value of the server's and undo it, and the
// request would then send the undone value.
TEST_P(LocalDocumentChangesTest, AChangedValueIsNeverReadHereUnheld)
{
    property().set(*m_document, property().older);
    peer().holdReplies();
    const auto storage = Storage::getInstance()->eventsStorage();
    std::atomic<bool> changed{false};
    std::atomic<bool> readUnheld{false};
    std::thread reader([&] {
        while (!changed && !readUnheld) {
            if (here() == property().mine && !storage->isDocumentHeld(property().hold, m_document->getID()))
                readUnheld = true;
        }
    });
    const Result result = property().change(*m_document, property().mine);
    changed = true;
    reader.join();
    ASSERT_EQ(result, Result::Ok);
    EXPECT_FALSE(readUnheld);
    EXPECT_TRUE(storage->isDocumentHeld(property().hold, m_document->getID()));
    peer().releaseReplies();
    ASSERT_TRUE(drain());
}

// The server refuses this device's change (the document was sent, say) after
// another device's change was held back meanwhile: nothing of this device's
// comes back, and the document takes the server's value.
TEST_P(LocalDocumentChangesTest, ARefusedChangeLeavesTheServersValue)
{
    const std::string start = here();
    property().set(*m_document, property().older);
    serveDocumentByID(m_document);
    property().set(*m_document, start);

    peer().queue(property().request, ProtocolPeer::Action::send(answered(property().request, 500)));
    ASSERT_EQ(property().change(*m_document, property().mine), Result::Ok);
    ASSERT_TRUE(drain());
    pull({changed(kStart + 1, property().older)});
    ASSERT_EQ(here(), property().mine);

    peer().queue(property().request, ProtocolPeer::Action::send(answered(property().request, 403)));
    pump()->pushAll();
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(property().request), 2u);
    pull({});
    EXPECT_EQ(here(), property().older);
    EXPECT_EQ(stored(), property().older);
}

// A document created here whose properties, sent after its creation, got no
// usable answer: they wait in the queue, and its name and its note are each
// held as a change of either alone is.
class CreationPropertiesTest : public ServerEventFixture
{
protected:
    void SetUp() override
    {
        ServerEventFixture::SetUp();
        m_document = serverDocument();
        ASSERT_TRUE(m_document);
        setPosition(kStart, true);
        // Every property request fails while the server is failing.
        peer().setHandler(corequill::CQ_DOCUMENT_FIELD_UPDATE, [this](const ProtocolPeer::Request& request) {
            bool properties = false;
            for (const auto& field : request.document_field_update().fields())
                properties = properties || field.field_type() == corequill::PROPERTY_NAME ||
                             field.field_type() == corequill::PROPERTY_NOTE;
            return ProtocolPeer::Action::send(
                ProtocolPeer::replyTo(request, properties && m_failing ? 500 : 200));
        });
    }

    // Another device of this account, or (own) this device's change coming
    // back, renaming the document or changing its note.
    EventInfo renamed(std::int64_t id, const std::string& name, bool own = false) const
    {
        return mark(rename(id, m_document, name), own);
    }
    EventInfo noted(std::int64_t id, const std::string& note, bool own = false) const
    {
        const Change change = noteChanged(*m_document, note);
        return mark(fieldEvent(id, change.type, m_document->getID(), change.field), own);
    }

    std::shared_ptr<DocumentImpl> m_document;
    std::atomic<bool> m_failing{true};

private:
    EventInfo mark(EventInfo info, bool own) const
    {
        info.set_user_id(UserID);
        if (own)
            info.set_device_id(ownDeviceEvent(0, info.event_type(), m_document->getID()).device_id());
        return info;
    }
};

// Another device's changes the server ordered before this device's do not
// undo the name or the note here, while the properties wait or once they
// are delivered and come back in the same page.
TEST_F(CreationPropertiesTest, TheNameAndTheNoteKeepTheirValuesAgainstOlderOnes)
{
    m_document->setName("Mine");
    m_document->setNote("Here");
    pump()->queueDocumentCreated(m_document->getID());
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), 1u);
    ASSERT_GE(requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE), 1u);

    pull({renamed(kStart + 1, "Theirs"), noted(kStart + 2, "Older")});
    EXPECT_EQ(m_document->getName(), "Mine") << "while the properties wait";
    EXPECT_EQ(m_document->getNote(), "Here") << "while the properties wait";

    m_failing = false;
    pump()->pushAll();
    ASSERT_TRUE(drain());
    pull({renamed(kStart + 3, "Theirs again"), noted(kStart + 4, "Older again"),
          renamed(kStart + 5, "Mine", true), noted(kStart + 6, "Here", true)});
    EXPECT_EQ(m_document->getName(), "Mine") << "delivered, with their echoes";
    EXPECT_EQ(m_document->getNote(), "Here") << "delivered, with their echoes";
    const DocumentsStorage::Records stored = storedRecords(m_document->getID());
    EXPECT_EQ(stored.document.name, "Mine");
    EXPECT_EQ(stored.document.note, "Here");

    pull({renamed(kStart + 7, "Newer"), noted(kStart + 8, "Newer")});
    EXPECT_EQ(m_document->getName(), "Newer");
    EXPECT_EQ(m_document->getNote(), "Newer");
}

INSTANTIATE_TEST_SUITE_P(Properties, LocalDocumentChangesTest, ::testing::ValuesIn(kProperties),
                         [](const ::testing::TestParamInfo<Property>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 c = c == ' ' ? '_' : c;
                             return name;
                         });

} // namespace CQ::Test
