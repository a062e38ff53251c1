#pragma once

#include <cstdint>

/// The status numbers of the request channel: the server's codes (the
/// envelope's, a body's or an item's `error_code`) and the few the kernel
/// decides itself. Protocol operations return them as plain ints; the push
/// subscription's answer uses the same codes. The names are plain
/// enumerators so that a code read from the wire compares with them
/// directly. The numbers never change.
namespace CQ::ReplyStatus {

enum : std::int32_t
{
    /// Success.
    Ok = 200,
    /// Bad input, or a named local object that does not exist (decided
    /// locally); from the server, a request refused for good.
    BadInput = 400,
    /// No session token, or the server did not accept it.
    Unauthorized = 401,
    /// The server refused the request for this user.
    Forbidden = 403,
    /// The server does not know what the request names.
    NotFound = 404,
    /// From the server; the operations that create or switch a document go
    /// on with it as with a success.
    Pending = 408,
    /// The server failed.
    ServerError = 500,
    /// No usable reply: nothing could be exchanged or parsed.
    NoReply = 502,
    /// A server code that leaves a pushed change undelivered, to be sent
    /// again.
    NotDelivered = 700,
    /// A file upload failed.
    UploadFailed = 707,
    /// A successful reply without the per-item result the operation reads.
    NoItemResult = 900,
    /// A document key cannot be made available.
    NoDocumentKey = 912,
};

} // namespace CQ::ReplyStatus
