#include "foundation/Version.h"
#include "session/SessionImpl.h"
#include "storage/DocumentFilters.h"
#include "storage/Storage.h"
#include "support/RawDatabase.h"
#include "sync/EventPumpFixture.h"
#include "sync/ServerEventFixture.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::ProtoEventer;
using CQ::SessionImpl;
using CQ::Storage;
using CQ::Test::RawDatabase;
using CQ::Test::ScopedListener;
using Kinds = std::vector<int>;
using Texts = std::vector<std::string>;

const std::string kOld = "CoreQuill Kernel 1.0";
const std::string kClient = "CoreQuill Kernel 1.1";
const std::string kKernel = "CoreQuill Kernel 1.2";
// A later client whose minor number has two digits.
const std::string kLater = "CoreQuill Kernel 1.10";
constexpr const char* kNoRow = "(no row)";

// The version stamp of the test user's databases, read and written behind
// the storage's back, and what the pump asks of the server.
class VersionCheckTest : public CQ::Test::ServerEventFixture
{
protected:
    std::string schemaPath()
    {
        return kernel().config().dataFolder + "/" + Storage::DatabaseFolderName + "/" + Storage::FileNames[0];
    }

    // The stamp of the current layout becomes `stamp`; none: no stamp at all.
    void setStamp(const std::optional<std::string>& stamp)
    {
        RawDatabase db(schemaPath());
        db.exec("DELETE FROM Schema");
        if (stamp)
            db.exec("INSERT INTO Schema (ClientVersion, SchemaVersion) VALUES ('" + *stamp + "', " +
                    std::to_string(CQ::Version::schemaVersion()) + ")");
    }

    std::string stamp()
    {
        return RawDatabase(schemaPath())
            .text("SELECT ClientVersion FROM Schema WHERE SchemaVersion=" +
                      std::to_string(CQ::Version::schemaVersion()),
                  kNoRow);
    }

    // Every list served, each answering no documents.
    void serveAllLists()
    {
        serveList(corequill::TYPE_DOCUMENT, {}, 5);
        serveList(corequill::TYPE_TEMPLATE, {}, 6);
        serveList(corequill::TYPE_ARCHIVE, {}, 7);
    }

    // The list and event-list requests from the `seen`th request on:
    // "list <type>" and "events from <position>".
    Texts listAndPageRequestsSince(std::size_t seen)
    {
        Texts asked;
        const auto received = peer().received();
        for (std::size_t k = seen; k < received.size(); ++k) {
            const auto& request = received[k].request;
            if (request.message_type() == corequill::CQ_DOCUMENT_ID_LIST)
                asked.push_back("list " + std::to_string(request.document_id_list().document_type()));
            else if (request.message_type() == corequill::CQ_EVENTS_LIST)
                asked.push_back("events from " + std::to_string(request.events_list().last_event_id()));
        }
        return asked;
    }
};

// Each stamp answers the pump's two questions and the document filters'
// one: is it at least this client's version (the pull's question), at
// least the kernel's (folders active)? A later client's "1.10" is above
// "1.2"; an empty stamp, no stamp and a closed storage answer no.
TEST_F(VersionCheckTest, StoredStampAnswersBothChecks)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> stamp;
        bool closed;
        bool atLeastClient;
        bool atLeastKernel;
    };
    const Case cases[] = {
        {"this client's stamp", kClient, false, true, false},
        {"the kernel's stamp", kKernel, false, true, true},
        {"a later client's stamp", kLater, false, true, true},
        {"an older stamp", kOld, false, false, false},
        {"an empty stamp", std::string(), false, false, false},
        {"no stamp", std::nullopt, false, false, false},
        // Last: signed out, so that the pump does not open it again.
        {"storage closed", kKernel, true, false, false},
    };
    const auto filters = CQ::SQLRequestFilters<CQ::SelectDocuments>::context();
    ASSERT_TRUE(filters);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setStamp(c.stamp);
        if (c.closed) {
            kernel().signOut();
            Storage::getInstance()->close();
        }
        EXPECT_EQ(pump()->isStoredClientVersionAtLeast(CQ::Version::clientVersion()), c.atLeastClient);
        EXPECT_EQ(pump()->compareClientVersion(), c.atLeastKernel);
        EXPECT_EQ(filters->compareClientVersion(), c.atLeastKernel);
    }
}

// An old stamp makes reloadDocumentLists() load the three lists in order,
// then stamp and announce (kind 6). A list that fails ends it: the later
// lists are not asked, the stamp stays old and nothing is announced, so the
// next try loads all three again. A current stamp, or no document manager
// to load into, loads nothing.
TEST_F(VersionCheckTest, ReloadStopsAtAFailingListAndKeepsTheStamp)
{
    // Templates are not served yet: their list is answered 404.
    serveList(corequill::TYPE_DOCUMENT, {}, 5);
    serveList(corequill::TYPE_ARCHIVE, {}, 7);
    setStamp(kOld);
    const ScopedListener announced(SessionImpl::getInstance(), {CQ::EventKind::VersionChanged});

    std::size_t seen = peer().received().size();
    EXPECT_FALSE(pump()->reloadDocumentLists());
    EXPECT_EQ(listAndPageRequestsSince(seen), (Texts{"list 0", "list 1"}));
    EXPECT_EQ(stamp(), kOld);
    EXPECT_EQ(announced.received(), Kinds{});

    serveList(corequill::TYPE_TEMPLATE, {}, 6);
    seen = peer().received().size();
    EXPECT_TRUE(pump()->reloadDocumentLists());
    EXPECT_EQ(listAndPageRequestsSince(seen), (Texts{"list 0", "list 1", "list 2"}));
    EXPECT_EQ(stamp(), kClient);
    EXPECT_EQ(announced.received(), Kinds{CQ::EventKind::VersionChanged});

    seen = peer().received().size();
    EXPECT_FALSE(pump()->reloadDocumentLists());
    EXPECT_EQ(listAndPageRequestsSince(seen), Texts{});
    EXPECT_EQ(announced.received(), Kinds{CQ::EventKind::VersionChanged});

    // Signed out with the databases closed: the document manager cannot
    // take the lists, so none is asked for.
    kernel().signOut();
    Storage::getInstance()->close();
    seen = peer().received().size();
    EXPECT_FALSE(pump()->reloadDocumentLists());
    EXPECT_EQ(listAndPageRequestsSince(seen), Texts{});
    EXPECT_EQ(announced.received(), Kinds{CQ::EventKind::VersionChanged});
}

// The pull with a stored position reloads the lists before it asks for
// events when the stamp is old or missing, and stamps. A first load (no
// position) stamps before it loads unless the stamp is the kernel's
// already; each stamp is announced once.
TEST_F(VersionCheckTest, PullReloadsListsForAnOldStampAndStampsAFirstLoad)
{
    struct Case
    {
        const char* name;
        bool positioned;
        std::optional<std::string> stampBefore;
        Texts asked;
        std::string stampAfter;
        Kinds announced;
    };
    const Texts lists{"list 0", "list 1", "list 2"};
    const Texts reloadThenPull{"list 0", "list 1", "list 2", "events from 9"};
    const Kinds once{CQ::EventKind::VersionChanged};
    const Case cases[] = {
        {"position, old stamp", true, kOld, reloadThenPull, kClient, once},
        {"position, no stamp", true, std::nullopt, reloadThenPull, kClient, once},
        {"position, current stamp", true, kClient, {"events from 9"}, kClient, {}},
        {"first load, old stamp", false, kOld, lists, kClient, once},
        {"first load, current stamp", false, kClient, lists, kClient, once},
        {"first load, the kernel's stamp", false, kKernel, lists, kKernel, {}},
    };
    serveAllLists();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPosition(c.positioned ? 9 : 0, c.positioned);
        setStamp(c.stampBefore);
        const ScopedListener announced(SessionImpl::getInstance(), {CQ::EventKind::VersionChanged});
        const std::size_t seen = peer().received().size();

        pump()->pullLast();
        ASSERT_TRUE(pullDone());

        EXPECT_EQ(listAndPageRequestsSince(seen), c.asked);
        EXPECT_EQ(stamp(), c.stampAfter);
        EXPECT_EQ(announced.received(), c.announced);
    }
}

} // namespace
