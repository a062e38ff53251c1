#pragma once

#include "records/Document.h"

#include <cstdint>

#include <QString>

/// What the document lists know of one document: every fact a row's roles
/// are computed from, read at once on the list's worker
/// (DocumentRowSource::read) and kept in the model's row cache, so that the
/// GUI thread never asks the kernel for a value.
///
/// A row whose document the document manager does not hand out has `valid`
/// false; its roles answer invalid values and the selection questions skip
/// it. A plain value: copied between threads.
struct DocumentRow
{
    CQ::Document::ID id;
    /// The document manager handed the document out.
    bool valid = false;
    QString name;
    /// Seconds since 1970-01-01 00:00 UTC.
    std::int64_t creationTime = 0;
    /// The whole state word, flags included.
    CQ::Document::State state = 0;
    /// The document manager's isWaitingFor() for the signed-in user.
    bool waitingForMe = false;
    /// The unread rule of the list: an invited participant whose own status
    /// is at most "unread"; never the author.
    bool unread = false;
    /// The content's transfers have failed records.
    bool hasErrors = false;
    /// With errors: why the content's latest transfer failed
    /// (Shell::TransferFailure::line()); empty when that is not known.
    QString transferFailure;
    /// The decrypted preview image; empty when there is none.
    QString previewPath;
    /// Which copy of the preview file the source found (see
    /// KernelDocumentRowSource::previewVersion()); 0 when the source did not
    /// look, so the path is taken as it is.
    std::int64_t previewVersion = 0;
    /// The content's download progress, 0 to 1.
    double progress = 0.0;
    /// The content's transfer state byte (CQ::DocumentContent::StateFlag).
    std::uint8_t contentFlags = 0;
    /// The PDF is in the local file store.
    bool local = false;
    /// The author is the signed-in user (kind 1, the user's number).
    bool authorIsMe = false;
    /// The document manager's canArchiveDocument() for the signed-in user.
    bool canArchive = false;

    /// "Draft", "Waiting for me" / "Waiting", "Completed", "Archived",
    /// "Template", "Sending" (128 and above) or "Unknown".
    [[nodiscard]] static QString stateText(CQ::Document::State state, bool waitingForMe);
    /// "/Images/statusIconFailed" with errors; else by the word: 0 Draft,
    /// 1 Waiting, 2 Completed, 3 Archive, 128 Processing, other words below
    /// 128 Draft, above 128 Waiting (each "/Images/statusIcon" + the name).
    [[nodiscard]] static QString stateImage(CQ::Document::State state, bool hasErrors);
    /// The low seven bits of the content's state byte are 6 (on the server
    /// and transferring).
    [[nodiscard]] static bool downloading(std::uint8_t contentFlags);
};
