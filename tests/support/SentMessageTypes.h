#pragma once

#include "protobuf/corequill/corequill_message.pb.h"

namespace CQ::Test {

// Every message type the kernel sends, each with a body under the field
// number equal to its type. CQ_DOCUMENT_ID_BY_SHARE has no caller and no
// body; CQ_UNKNOWN is never sent.
inline constexpr corequill::MessageType kSentMessageTypes[] = {
    corequill::CQ_USER_INFO,
    corequill::CQ_ACCOUNT_STATUS,
    corequill::CQ_UPDATE_INFO,
    corequill::CQ_DOCUMENT_ID_LIST,
    corequill::CQ_DOCUMENT_INFO,
    corequill::CQ_DOCUMENT_INFO_BY_SHARE_ID,
    corequill::CQ_DOCUMENT_CREATE,
    corequill::CQ_DOCUMENT_DELETE,
    corequill::CQ_DOCUMENT_CHANGE_PARENT,
    corequill::CQ_FOLDER_CREATE,
    corequill::CQ_FOLDERS_TREE,
    corequill::CQ_DOCUMENT_FIELD_UPDATE,
    corequill::CQ_DOCUMENT_FIELD_DELETE,
    corequill::CQ_DOCUMENT_USER_INVITE,
    corequill::CQ_DOCUMENT_USER_UPDATE,
    corequill::CQ_DOCUMENT_USER_DELETE,
    corequill::CQ_DOCUMENT_UNSUBSCRIBE,
    corequill::CQ_DOCUMENT_SWITCH_STATE,
    corequill::CQ_DOCUMENT_MARK_AS_READ,
    corequill::CQ_DOCUMENT_SIGN_ORDER,
    corequill::CQ_FILE_DELETE,
    corequill::CQ_FILE_UPLOAD,
    corequill::CQ_FILE_UPLOAD_APPROVE,
    corequill::CQ_FILE_DOWNLOAD,
    corequill::CQ_FILE_CHECK,
    corequill::CQ_LEGALS_UPDATE,
    corequill::CQ_LEGALS_LIST,
    corequill::CQ_CONTACTS_UPDATE,
    corequill::CQ_CONTACTS_DELETE,
    corequill::CQ_EVENTS_LIST,
    corequill::CQ_MESSAGE_SEND,
};

} // namespace CQ::Test
