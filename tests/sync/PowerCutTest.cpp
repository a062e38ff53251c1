// What a power cut leaves of the device's files: not a process killed, whose
// commits the system still writes back, but a machine that stops, keeping
// only what each file had synced (and, of the rest, whatever the system
// happened to write back). A pulled page is never behind the position past
// it, a row the server took is never sent again, a save the user was told
// is done is still there, and a stored file whose row says it is whole is.
//
// Each case fails with commits that are not synced one by one, or with
// files put in place without syncing them and their folder first.
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentPreviewProvider.h"
#include "files/manager/FileManager.h"
#include "foundation/EventKind.h"
#include "foundation/FileSystem.h"
#include "records/DocumentEvents.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/FileInfo.h"
#include "storage/FilesStorage.h"
#include "storage/Storage.h"
#include "support/PowerCutFileSystem.h"
#include "support/TestTime.h"
#include "sync/ServerEventFixture.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

using Keeps = PowerCutFileSystem::Keeps;
using Request = EventsStorage::Request;

std::string fileName(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

// Whether `path` is the database `name` of the device or its log.
bool isFile(const std::string& path, const std::string& name)
{
    const std::string file = fileName(path);
    return file == name || file == name + "-wal";
}

std::vector<EventsStorage::EventRow> queuedRows()
{
    return Storage::getInstance()->eventsStorage()->getEventRows(Request::allEvents());
}

// One push pass over the whole queue, waited for; false when it did not end
// in time.
bool onePass()
{
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> passed = done->get_future();
    ProtoEventer::getInstance()->pushBy(Request::allEvents(), 1, [done](bool ok) { done->set_value(ok); });
    return passed.wait_for(scaled(kWait)) == std::future_status::ready;
}

} // namespace

class PowerCutTest : public ServerEventFixture
{
protected:
    void SetUp() override
    {
        // Before the databases open: every file goes through it.
        m_disk.emplace();
        ServerEventFixture::SetUp();
        if (!HasFatalFailure())
            disk().watchFolder(FileManager::getInstance()->rootPath());
    }

    void TearDown() override
    {
        ServerEventFixture::TearDown();
        m_disk.reset();
    }

    PowerCutFileSystem& disk() { return *m_disk; }

    // The power goes while the device runs, and it is started again: nothing
    // of its memory is left, and its files are what the disk kept of them.
    void cutPowerAndStart(PowerCutFileSystem::Choice keeps = {})
    {
        disk().cutPower(std::move(keeps));
        pump()->reset();
        DocumentManagerImpl::getInstance()->reset();
        Storage::getInstance()->close();
        ASSERT_TRUE(disk().restorePower()) << "a database file was still open";
        kernel().openStorage();
    }

private:
    std::optional<PowerCutFileSystem> m_disk;
};

// The system writes the documents' and the events' logs back in any order:
// here it wrote back the events file's, position included, and not yet the
// documents file's when the power went.
TEST_F(PowerCutTest, APulledPageIsOnDiskBeforeThePositionPastIt)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    setPosition(1000, true);
    disk().writeBack();

    pull({rename(1001, document, "Renamed")});
    ASSERT_EQ(position(), (ProtoEventer::PullPosition{1001, true}));
    ASSERT_EQ(storedRecords(document->getID()).document.name, "Renamed");

    ASSERT_NO_FATAL_FAILURE(cutPowerAndStart(
        [](const std::string& path) { return isFile(path, "e") ? Keeps::Everything : Keeps::Nothing; }));
    // The change is here, or the position is before it, so that the next
    // pull asks for it again.
    const bool applied = storedRecords(document->getID()).document.name == "Renamed";
    EXPECT_TRUE(applied || position().lastServerEventID < 1001)
        << "the position is past an event whose change was lost";
}

// A row the server took is gone from the queue for good once the pass that
// sent it has ended: the start after the power cut sends it no more.
TEST_F(PowerCutTest, ARowTheServerTookIsNotSentAgainAfterAPowerCut)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    ASSERT_GT(Storage::getInstance()->eventsStorage()->addEvent(DocumentEventImpl(
                  Event::Info{0, EventKind::DocumentRead}, document->getID(), DocumentParticipant::ID())),
              0);
    // The row waited long enough to be written back.
    disk().writeBack();
    ASSERT_TRUE(onePass());
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ), 1u);
    ASSERT_TRUE(queuedRows().empty());

    ASSERT_NO_FATAL_FAILURE(cutPowerAndStart());
    EXPECT_TRUE(queuedRows().empty());
    ASSERT_TRUE(onePass());
    ASSERT_TRUE(drain());
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_MARK_AS_READ), 1u) << "sent again";
}

// The user renamed the document and saved it; the save said done. The power
// cut then takes nothing of it: the name, and the row that tells the
// server, are both there at the next start.
TEST_F(PowerCutTest, ASaveTheUserWasToldIsDoneSurvivesAPowerCut)
{
    const auto document = serverDocument();
    ASSERT_TRUE(document);
    const Object::ID id = document->getID();
    disk().writeBack();

    ASSERT_EQ(document->changeName("Signed lease"), Result::Ok);
    HasPreviewProvider provider(document);
    ASSERT_EQ(DocumentManager::getInstance()->saveDocument(document, provider), Result::Ok);

    ASSERT_NO_FATAL_FAILURE(cutPowerAndStart());
    EXPECT_EQ(storedRecords(id).document.name, "Signed lease");
    bool queued = false;
    for (const auto& row : queuedRows())
        queued = queued || (std::get<0>(row).eventType & ~EventsStorage::FailedMark) ==
                               EventKind::DocumentPropertiesChanged;
    EXPECT_TRUE(queued || requestsOf(corequill::CQ_DOCUMENT_FIELD_UPDATE) > 0)
        << "the server will never hear of it";
}

// A file of the store, added from a file here or downloaded, and its row
// that says it is whole (Complete): after a power cut the file decrypts to
// what was stored, unless the row no longer says so.
TEST_F(PowerCutTest, AStoredFileIsWholeWhenItsRowSaysSo)
{
    const std::string key = "content-key-of-the-document";
    std::string bytes(100 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    const std::string source = kernel().folder() / "source";
    std::ofstream(source, std::ios::binary) << bytes;
    const auto files = FileManager::getInstance();

    struct Way
    {
        const char* name;
        std::function<void(const Object::ID&)> store;
    };
    const std::vector<Way> ways = {
        {"added", [&](const Object::ID& file) { ASSERT_EQ(files->addFile(file, source, key), 0); }},
        {"downloaded",
         [&](const Object::ID& file) {
             // The encrypted bytes, as the store made them for another file.
             const Object::ID made(0x61, 0x62, 0x63, 0x64);
             ASSERT_EQ(files->addFile(made, source, key), 0);
             const std::string path = "/" + file.toString();
             storage().setFile(path, storedBytes(made));
             ASSERT_EQ(files->downloadFile(file, storage().url(path), {}),
                       files->rootPath() + file.toString());
         }},
    };
    std::uint32_t serial = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const Object::ID file(0x71, 0x72, 0x73, ++serial);
        ASSERT_NO_FATAL_FAILURE(way.store(file));

        ASSERT_NO_FATAL_FAILURE(cutPowerAndStart());
        FileInfo row;
        bool found = false;
        ASSERT_EQ(Storage::getInstance()->filesStorage()->findFile(file, row, found), Result::Ok);
        if (found && row.state == FileInfo::Complete) {
            const auto read = FileSystem::readWholeFile(files->getFilePath(file, key));
            EXPECT_TRUE(read == bytes) << "the row says the file is whole; it decrypts to "
                                       << (read ? std::to_string(read->size()) + " bytes" : "nothing");
        }
    }
}

} // namespace CQ::Test
