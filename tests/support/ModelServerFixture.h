#pragma once

#include "records/Document.h"
#include "support/Eventually.h"
#include "support/FileServer.h"
#include "support/FileStoragePeer.h"
#include "support/RecordingListener.h"
#include "support/ServerDocumentFixture.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CQ {
class DocumentImpl;
class ProtoEventer;
} // namespace CQ

namespace CQ::Test {

/// End-to-end base of the document model: ServerDocumentFixture (user 42
/// signed in, storages open, file store rooted) plus the real event pump
/// installed as the event recorder (so recorded events are stored and
/// pushed to the peer), a FileStoragePeer with a FileServer answering the
/// file upload, approval, download and check requests, and scripted answers
/// for CQ_DOCUMENT_INFO (share identifier), CQ_DOCUMENT_INFO_BY_SHARE_ID,
/// CQ_DOCUMENT_CREATE, CQ_FOLDER_CREATE and CQ_DOCUMENT_SWITCH_STATE. The
/// other requests the pump sends for documents (document delete and change
/// of parent, field update and delete, participant invite, update and
/// delete, mark as read, sign order, file delete) are accepted with Ok and,
/// where the operation reads one, an entry of Ok; a moved or created entry keeps the folder
/// its request names. The request channel's step time-out is 2 s, so a
/// reply the peer holds back ends a join well within a test's guard. Two
/// RecordingListeners hear every number from DocumentAdded (64) to 99 on the model's broadcaster and
/// on the pump's for the test's whole run.
///
/// TearDown: lets held replies go, resets the document manager (cancels and
/// joins its threads, empties the cache), resets the pump (drains it),
/// uninstalls the recorder, then the peers and the session go.
///
///     Object::ID id;
///     const PDF pdf{dataPath("three-pages.pdf"), {}};
///     ASSERT_EQ(DocumentManager::getInstance()->createDocument(pdf, 3, {}, id), Result::Ok);
///     ASSERT_TRUE(drain());
///     EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), 1u);
///     EXPECT_EQ(modelEvents().received().front(), CQ::EventKind::DocumentAdded);
class ModelServerFixture : public ServerDocumentFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// The fixture PDFs in tests/data/documents/: "three-pages.pdf" and
    /// "three-pages-locked.pdf" (user password "secret"), three pages each.
    [[nodiscard]] static std::string dataPath(const std::string& name);
    static constexpr const char* LockedPassword = "secret";

    [[nodiscard]] static std::shared_ptr<ProtoEventer> pump();
    /// Waits until the pump has no queued or running task and no pump
    /// thread's bit set; false after 30 s. A push thread clears its bit
    /// before it calls its pushBy() completion, so what a completion
    /// broadcasts may still come: settle() waits for that too.
    [[nodiscard]] static bool drain();
    /// drain(), then joins the pump's last push and pull threads (its
    /// stop(), which on a still pump only joins them): whatever a pushBy()
    /// completion broadcasts (a content restore's DocumentUploaded) has been heard.
    /// False after 30 s.
    [[nodiscard]] static bool settle();
    FileStoragePeer& storage() { return m_storage; }
    FileServer& fileServer() { return m_fileServer; }
    /// Kinds heard on the model's broadcaster and on the pump's, in order.
    RecordingListener& modelEvents() { return *m_modelEvents; }
    RecordingListener& pumpEvents() { return *m_pumpEvents; }
    /// How many requests of `type` the peer received so far.
    [[nodiscard]] std::size_t requestsOf(int type);

    /// The code of every type-35 reply from now on (200 by default; the
    /// reply carries share identifier "S-" + the identifier's text).
    void setCreateCode(int code);
    /// The state the CQ_DOCUMENT_SWITCH_STATE reply reports for the document (1 by default).
    void setSwitchState(Document::State state);
    /// CQ_DOCUMENT_INFO answers `shareID` for `documentID`; unknown documents get an
    /// entry with code 404.
    void setServerShareID(const Document::ID& documentID, const std::string& shareID);
    /// Type 34 answers `document`'s description for `shareID` (author user
    /// 42 unless set otherwise in the record); unknown share identifiers
    /// get 404.
    void serveDocument(const std::string& shareID, const std::shared_ptr<DocumentImpl>& document);
    /// CQ_DOCUMENT_INFO (document information) answers `document`'s description for
    /// its identifier (before the share-identifier answers of
    /// setServerShareID()).
    void serveDocumentByID(const std::shared_ptr<DocumentImpl>& document);

    /// The encrypted bytes the file store keeps for `fileID` (for hold()).
    [[nodiscard]] std::string storedBytes(const Object::ID& fileID) const;

private:
    // The scripted answers of the server; a peer handler reads them on the
    // peer's thread.
    void installHandlers();

    mutable std::mutex m_serverMutex;
    int m_createCode = 200;
    Document::State m_switchState = 1;
    std::map<std::string, std::string> m_shareIDs;
    /// Serialised corequill::Document messages by share identifier.
    std::map<std::string, std::string> m_served;
    /// Serialised corequill::Document messages by document identifier.
    std::map<std::string, std::string> m_servedByID;

    FileStoragePeer m_storage;
    FileServer m_fileServer{m_storage};
    std::shared_ptr<RecordingListener> m_modelEvents;
    std::shared_ptr<RecordingListener> m_pumpEvents;
};

} // namespace CQ::Test
