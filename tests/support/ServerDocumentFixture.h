#pragma once

#include "records/Document.h"
#include "records/Rect.h"
#include "support/DocumentFixture.h"
#include "support/ProtocolPeer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CQ {
class AnnotationImpl;
class DocumentImpl;
} // namespace CQ

namespace CQ::Test {

/// DocumentFixture with documents as the server operations see them: made
/// by the signed-in user (42), held by the document manager's cache, with
/// both content keys set (plain and wrapped with the account's public key).
///
///     const auto document = serverDocument();
///     EXPECT_EQ(ProtoKernel::getInstance()->setDocumentSignOrder(document->getID()), 200);
///     EXPECT_EQ(typesSent(), (std::vector<int>{corequill::CQ_DOCUMENT_SIGN_ORDER}));
///
/// SetUp leaves the events queue empty; whatever the documents made record
/// is cleared again after they are built.
class ServerDocumentFixture : public DocumentFixture
{
protected:
    static constexpr std::int64_t SignerID = 43;

    /// A draft named "Contract" with the note "Read me", two pages, a text
    /// field on page 0 and one on page 1 (owned by the author), the author
    /// (user 42, status 1) and one signer (user 43, status 1), sign order
    /// on. Written through the cache; the events it recorded are cleared.
    std::shared_ptr<DocumentImpl> serverDocument(const Document::ID& parent = {});
    /// An empty folder of the signed-in user, cached, keys set.
    std::shared_ptr<DocumentImpl> serverFolder(const Document::ID& parent = {});
    /// A field of `type` for `owner` placed on `page` as server data (no
    /// history step, no event).
    static std::shared_ptr<AnnotationImpl>
    placeField(const std::shared_ptr<DocumentImpl>& document, std::uint32_t page, std::int32_t type,
               const DocumentParticipant::ID& owner, const std::string& text = {},
               const Rect& rect = Rect{0.1, 0.1, 0.2, 0.05}, const Object::ID& fileID = {});
    /// The text fields of serverDocument(): page 0, then page 1.
    std::vector<std::shared_ptr<AnnotationImpl>> fieldsOf(const std::shared_ptr<DocumentImpl>& document);

    ProtocolPeer& peer() { return kernel().peer(); }
    /// The message types the peer received since the last call, file
    /// requests (check, upload, approve, download, delete) and the lists a
    /// pull reads (the pump pulls by itself, e.g. after a delivery) left out.
    std::vector<int> typesSent();
    /// The requests the peer received since the last typesSent() call, file
    /// requests included.
    std::vector<ProtocolPeer::Request> requestsSince();

private:
    std::shared_ptr<DocumentImpl> cache(const std::shared_ptr<DocumentImpl>& document);

    std::size_t m_seen = 0;
};

} // namespace CQ::Test
