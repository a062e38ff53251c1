#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <string>

namespace CQ {

/// One row of the Files table: a file the user's file store knows.
struct FileInfo
{
    /// Stored file states.
    enum State : std::int32_t
    {
        /// The local copy is complete (progress 1.0).
        Complete = 0,
        /// A download stopped before its end (progress: the part received).
        DownloadIncomplete = 1,
        /// An upload is incomplete; the local copy is usable.
        UploadIncomplete = 2,
    };

    Object::ID fileID;
    /// Where the encrypted local copy lies.
    std::string path;
    /// Size in bytes.
    std::int64_t size = 0;
    /// The hash text the file store keeps for the file.
    std::string hash;
    std::int32_t state = Complete;
    /// How far the transfer has come; 1.0 when complete.
    float progress = 0.0f;
};

} // namespace CQ
