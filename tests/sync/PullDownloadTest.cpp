// Server events that name a file to fetch (an image of a document's field, the
// user's signature or initials changed on another device): a download without
// a usable reply leaves the event for the next pull; a refusal passes over it.
#include "documents/AnnotationImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "files/manager/FileManager.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/AnnotationData.h"
#include "session/LegalsStorageImpl.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TestTime.h"
#include "sync/ServerEventFixture.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

using Position = ProtoEventer::PullPosition;

constexpr int kSignatureField = 16;

ProtocolPeer::Response addressEnvelope(int code)
{
    ProtocolPeer::Response reply;
    reply.set_message_type(corequill::CQ_FILE_DOWNLOAD);
    reply.set_error_code(code);
    return reply;
}

} // namespace

// Signed in with an account key and the user's images loaded.
class PullDownloadTest : public ServerEventFixture
{
protected:
    void SetUp() override
    {
        ServerEventFixture::SetUp();
        if (HasFatalFailure())
            return;
        loadAccountImages();
    }

    void TearDown() override
    {
        LegalsStorageImpl::getInstance()->clearLegals();
        ServerEventFixture::TearDown();
    }

    // One fault a file's first download meets: without a usable reply (a
    // 500 for the address, a download cut half-way or answered 503), or a
    // refusal (the storage answers 404).
    struct DownloadFault
    {
        const char* name;
        // Sets the fault up for the file's first download.
        std::function<void(const Object::ID&)> arrange;
        bool refused;
    };
    std::vector<DownloadFault> downloadFaults()
    {
        return {
            {"address 500",
             [this](const Object::ID&) {
                 peer().queue(corequill::CQ_FILE_DOWNLOAD, ProtocolPeer::Action::send(addressEnvelope(500)));
             },
             false},
            {"download cut",
             [this](const Object::ID& file) {
                 FileStoragePeer::Behaviour cut;
                 cut.cutNextAfter = 4;
                 storage().setBehaviour(FileServer::storedPath(file), cut);
             },
             false},
            {"download 503",
             [this](const Object::ID& file) {
                 const std::string path = FileServer::storedPath(file);
                 storage().setHandler(path, [this, path](const HttpTestRequest&) {
                     // Once: the built-in behaviour answers from then on.
                     storage().setHandler(path, {});
                     return HttpTestResponse::text(503, "busy");
                 });
             },
             false},
            {"download 404",
             [this](const Object::ID& file) {
                 storage().setHandler(FileServer::storedPath(file), [](const HttpTestRequest&) {
                     return HttpTestResponse::text(404, "gone");
                 });
             },
             true},
        };
    }

    // Another device's change of `field`, now naming the image `file`.
    static EventInfo imageNamed(std::int64_t id, const std::shared_ptr<DocumentImpl>& document,
                                const std::shared_ptr<AnnotationImpl>& field, const Object::ID& file)
    {
        AnnotationData data = field->data();
        data.fileID = file;
        corequill::DocumentField message;
        EXPECT_TRUE(annotationToField(data, document->getEncryptionKey(), 0, message));
        idToProto(field->getID(), *message.mutable_field_id());
        return fieldEvent(id, ServerEventType::FieldChanged, document->getID(), message);
    }

    // A signature field of the signer's on the server's document.
    std::shared_ptr<AnnotationImpl> signatureField(const std::shared_ptr<DocumentImpl>& document)
    {
        return placeField(document, 0, AnnotationData::TypeSignature,
                          DocumentParticipant::ID::fromUser(SignerID));
    }
};

// Each event names a file the server holds; its download meets one fault.
// Without a usable reply (a 500 for the address, a download cut half-way or
// answered 503) the pull ends before the event with the position kept, and the
// next pull brings the file. A refusal (the storage answers 404) passes over
// the event with a log line, and it is not asked for again.
TEST_F(PullDownloadTest, FailedDownloadKeepsThePosition)
{
    struct Kind
    {
        const char* name;
        std::function<EventInfo(std::int64_t, const Object::ID&)> make;
        std::function<bool(const Object::ID&)> stored;
    };
    const std::vector<Kind> kinds = {
        {"field image",
         [this](std::int64_t id, const Object::ID& file) {
             const auto document = serverDocument();
             corequill::DocumentField field;
             idToProto(file, *field.mutable_file_id());
             return fieldEvent(id, ServerEventType::FileUploaded, document ? document->getID() : Object::ID(),
                               field);
         },
         [](const Object::ID&) { return true; }},
        {"signature image",
         [](std::int64_t id, const Object::ID& file) {
             corequill::DocumentField field;
             field.set_field_type(kSignatureField);
             idToProto(file, *field.mutable_file_id());
             EventInfo info = fieldEvent(id, ServerEventType::LegalsChanged, Object::ID(), field);
             info.set_user_id(UserID);
             return info;
         },
         [](const Object::ID& file) {
             return LegalsStorageImpl::getInstance()->fileIDs().signatureFileID == file;
         }},
    };

    std::uint32_t serial = 0;
    for (const Kind& kind : kinds) {
        for (const DownloadFault& fault : downloadFaults()) {
            SCOPED_TRACE(std::string(kind.name) + ", " + fault.name);
            const Object::ID file(0x51, 0x52, 0x53, ++serial);
            fileServer().hold(file, "image bytes of " + file.toString());
            fault.arrange(file);
            setPosition(kStart, true);
            const EventInfo uploaded = kind.make(kStart + 1, file);
            queuePage({uploaded});
            // Asked for again only when the position was kept.
            if (!fault.refused)
                queuePage({uploaded});

            {
                const LogCapture capture;
                pump()->pullLast();
                ASSERT_TRUE(pullDone());
                EXPECT_EQ(capture.contains("position kept"), !fault.refused) << capture.text();
                EXPECT_EQ(capture.contains("refused"), fault.refused) << capture.text();
            }
            EXPECT_EQ(position(), fault.refused ? (Position{kStart + 1, true}) : (Position{kStart, false}));
            EXPECT_FALSE(FileManager::getInstance()->isFileAvailable(file));

            pump()->pullLast();
            ASSERT_TRUE(pullDone());
            EXPECT_EQ(position(), (Position{kStart + 1, true}));
            EXPECT_EQ(FileManager::getInstance()->isFileAvailable(file), !fault.refused);
            if (!fault.refused) {
                EXPECT_TRUE(kind.stored(file));
            }
        }
    }
}

// Another device's change of a signature field names an image this device
// does not hold (the server does; this device may have let it go when the
// field's value here replaced it): applied, the field shows it and the
// device fetches it. One the server lacks too is asked for once.
TEST_F(PullDownloadTest, AFieldChangeNamingAnImageNotHereFetchesIt)
{
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "the server holds the image" : "the server lacks it too");
        const auto document = serverDocument();
        ASSERT_TRUE(document);
        const auto field = placeField(document, 0, AnnotationData::TypeSignature,
                                      DocumentParticipant::ID::fromUser(SignerID));
        ASSERT_TRUE(field);
        const Object::ID file = Object::ID::generate();
        if (held)
            fileServer().hold(file, "image bytes of " + file.toString());
        AnnotationData data = field->data();
        data.fileID = file;
        corequill::DocumentField message;
        ASSERT_TRUE(annotationToField(data, document->getEncryptionKey(), 0, message));
        idToProto(field->getID(), *message.mutable_field_id());
        const std::size_t asked = requestsOf(corequill::CQ_FILE_DOWNLOAD);

        setPosition(kStart, true);
        pull({fieldEvent(kStart + 1, ServerEventType::FieldChanged, document->getID(), message)});
        EXPECT_EQ(field->data().fileID, file);
        ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_FILE_DOWNLOAD) > asked; }));
        if (held) {
            EXPECT_TRUE(eventually([&] { return FileManager::getInstance()->isFileAvailable(file); }));
        } else {
            DocumentManagerImpl::getInstance()->stopThreads(DocumentManagerImpl::ThreadRole::Transfer);
            EXPECT_EQ(requestsOf(corequill::CQ_FILE_DOWNLOAD), asked + 1);
            EXPECT_FALSE(FileManager::getInstance()->isFileAvailable(file));
        }
    }
}

// Another device fills a field with an image the server holds, and this
// device's first fetch of it meets a fault: no download address (a server
// error), the storage busy (503) or the download cut half-way. Nothing else
// happens here (no pull, no reopening): the device fetches the image again
// by itself and ends up holding it.
TEST_F(PullDownloadTest, AnImageWhoseFetchFailedIsFetchedAgainByItself)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    std::int64_t id = kStart;
    setPosition(kStart, true);
    for (const DownloadFault& fault : downloadFaults()) {
        if (fault.refused)
            continue;
        SCOPED_TRACE(fault.name);
        const auto field = signatureField(document);
        ASSERT_TRUE(field);
        const Object::ID file = Object::ID::generate();
        fileServer().hold(file, "image bytes of " + file.toString());
        fault.arrange(file);
        const std::size_t asked = requestsOf(corequill::CQ_FILE_DOWNLOAD);

        pull({imageNamed(++id, document, field, file)});

        EXPECT_EQ(field->data().fileID, file);
        EXPECT_TRUE(eventually([&] { return FileManager::getInstance()->isFileAvailable(file); }));
        EXPECT_GE(requestsOf(corequill::CQ_FILE_DOWNLOAD), asked + 2);
    }
}

// Another device fills a field with an image while this device's fetch of
// an image named just before waits for its download address: the fetch
// under way read the document's images before the second was named, and
// the second is fetched all the same.
TEST_F(PullDownloadTest, AnImageNamedWhileAFetchRunsIsFetchedToo)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    const auto first = signatureField(document);
    const auto second = signatureField(document);
    ASSERT_TRUE(first && second);
    const Object::ID firstFile = Object::ID::generate();
    const Object::ID secondFile = Object::ID::generate();
    fileServer().hold(firstFile, "image bytes of " + firstFile.toString());
    fileServer().hold(secondFile, "image bytes of " + secondFile.toString());
    // An answer held back waits longer than any wait of the test.
    ProtoKernel::getInstance()->reset(3 * scaled(kWait));
    peer().holdRepliesTo(corequill::CQ_FILE_DOWNLOAD);
    const std::size_t asked = requestsOf(corequill::CQ_FILE_DOWNLOAD);

    setPosition(kStart, true);
    pull({imageNamed(kStart + 1, document, first, firstFile)});
    ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_FILE_DOWNLOAD) == asked + 1; }));
    pull({imageNamed(kStart + 2, document, second, secondFile)});
    EXPECT_EQ(second->data().fileID, secondFile);
    peer().releaseReplies();

    const auto files = FileManager::getInstance();
    EXPECT_TRUE(
        eventually([&] { return files->isFileAvailable(firstFile) && files->isFileAvailable(secondFile); }));
}

} // namespace CQ::Test
