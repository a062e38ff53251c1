/*
 * Builds documents and folders in the state a test needs and reports which requests the peer has
 * received since the last look. Both builders fill a new document and end in cache(), which sets
 * the keys, hands the document to the manager and clears the events. The two request readers share
 * one position, m_seen, so a call to either moves the start of the next.
 */
#include "support/ServerDocumentFixture.h"

#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "records/AnnotationData.h"

#include <algorithm>

namespace CQ::Test {

namespace {

// A range test: it counts each type numbered from CQ_FILE_DELETE to CQ_FILE_CHECK as a file
// request.
bool isFileRequest(int type)
{
    return type >= corequill::CQ_FILE_DELETE && type <= corequill::CQ_FILE_CHECK;
}

// The lists a pull reads: the first load's and the event pages.
bool isPullRead(int type)
{
    return type == corequill::CQ_DOCUMENT_ID_LIST || type == corequill::CQ_LEGALS_LIST ||
           type == corequill::CQ_EVENTS_LIST;
}

} // namespace

std::shared_ptr<DocumentImpl> ServerDocumentFixture::serverDocument(const Document::ID& parent)
{
    const auto document = newDocument(parent);
    if (!document)
        return nullptr;
    document->setName("Contract");
    document->setNote("Read me");
    const auto content = document->getContentImpl();
    content->setPageCount(2);
    for (std::uint32_t page = 0; page < 2; ++page) {
        // Text and height follow the page: "field 0" at y 0.2 on page 0, "field 1" at y 0.3 on
        // page 1.
        placeField(document, page, AnnotationData::TypeText, DocumentParticipant::ID::fromUser(UserID),
                   "field " + std::to_string(page), Rect{0.1, 0.2 + page * 0.1, 0.3, 0.05});
    }
    const auto participants = document->getParticipantManagerImpl();
    DocumentParticipant signer;
    signer.id = DocumentParticipant::ID::fromUser(SignerID);
    signer.role = DocumentParticipant::RoleSigner;
    signer.status = DocumentParticipant::StatusUnread;
    EXPECT_EQ(participants->addParticipant(signer), Result::Ok);
    (void)participants->setSignOrder(true);
    return cache(document);
}

std::shared_ptr<AnnotationImpl>
ServerDocumentFixture::placeField(const std::shared_ptr<DocumentImpl>& document, std::uint32_t page,
                                  std::int32_t type, const DocumentParticipant::ID& owner,
                                  const std::string& text, const Rect& rect, const Object::ID& fileID)
{
    const auto field = AnnotationImpl::createByType(type, document);
    // The record is a copy, so the changes reach the field only through setData(). Starting from
    // the field's own data keeps what createByType() put there.
    AnnotationData record = field->data();
    record.owner = owner;
    record.rect = rect;
    record.text = text;
    record.fileID = fileID;
    field->setData(record);
    EXPECT_EQ(document->getContentImpl()->getAnnotationStoreImpl()->addAnnotationToPage(page, field),
              Result::Ok);
    return field;
}

std::shared_ptr<DocumentImpl> ServerDocumentFixture::serverFolder(const Document::ID& parent)
{
    const auto folder = newDocument(parent);
    if (!folder)
        return nullptr;
    folder->setName("Folder");
    folder->setState(Document::FolderFlag);
    return cache(folder);
}

std::shared_ptr<DocumentImpl> ServerDocumentFixture::cache(const std::shared_ptr<DocumentImpl>& document)
{
    // These checks do not stop the test: a failure is recorded and the document is still returned.
    EXPECT_TRUE(document->syncEncryptionKeys());
    EXPECT_EQ(DocumentManagerImpl::getInstance()->markDirty(document), Result::Ok);
    clearEvents();
    return document;
}

std::vector<std::shared_ptr<AnnotationImpl>>
ServerDocumentFixture::fieldsOf(const std::shared_ptr<DocumentImpl>& document)
{
    std::vector<std::shared_ptr<AnnotationImpl>> fields;
    const AnnotationStoreData pages = document->getContentImpl()->getAnnotationStoreImpl()->data();
    // Covers the two pages serverDocument() makes; a page without an entry is skipped, and fields
    // on later pages are left out.
    for (std::uint32_t page = 0; page < 2; ++page) {
        const auto found = pages.find(page);
        if (found == pages.end())
            continue;
        for (const auto& entry : found->second)
            fields.push_back(entry.second);
    }
    return fields;
}

std::vector<ProtocolPeer::Request> ServerDocumentFixture::requestsSince()
{
    const std::vector<ProtocolPeer::Received> received = peer().received();
    std::vector<ProtocolPeer::Request> requests;
    // With m_seen at 3 and five requests received, this copies indexes 3 and 4 and m_seen becomes
    // 5. The min keeps the start inside the list should it be shorter than m_seen.
    for (std::size_t i = std::min(m_seen, received.size()); i < received.size(); ++i)
        requests.push_back(received[i].request);
    m_seen = received.size();
    return requests;
}

std::vector<int> ServerDocumentFixture::typesSent()
{
    std::vector<int> types;
    // The requests filtered out here are used up as well: a requestsSince() call afterwards does
    // not return them.
    for (const ProtocolPeer::Request& request : requestsSince()) {
        if (!isFileRequest(request.message_type()) && !isPullRead(request.message_type()))
            types.push_back(request.message_type());
    }
    return types;
}

} // namespace CQ::Test
