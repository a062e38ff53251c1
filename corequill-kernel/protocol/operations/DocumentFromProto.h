#pragma once

#include "protobuf/corequill/corequill_common.pb.h"

#include <memory>

namespace CQ {

class DocumentImpl;

/// A new document object (not in the document manager's cache) built from
/// the server's description of a document; empty when the message cannot
/// describe a live document: neither `state` nor `document_type`, a state
/// outside 0 to 5, a deleted document, or no `encryption_key`.
///
/// The state word: `document_type` 1, 2, 3 give 5 (template), 3 (archived),
/// 4 (deleted), plus the folder bit when `state` is 5; any other type takes
/// `state` 0 to 4 as it is and 5 as a folder. The wrapped content key is
/// `encryption_key`; the plain one is unwrapped with the signed-in user's
/// private key (it stays empty when that fails, and so do the texts
/// deciphered with it).
///
/// Participants come from `participants` (`users` is not read): an entry of
/// level 2 with an e-mail is that e-mail, else its user number; an entry
/// whose role reads as 1 replaces the author (the last one wins), the others
/// join the list, sorted by priority. Fields fill the property and content
/// records, the page count (handed to the annotation store at once), one
/// annotation per annotation field (kept with what could be read when its
/// data does not read; a later field with the same identifier replaces an
/// earlier one), and the first and last names of participants named by
/// `assigned_email`. Other field types are ignored.
///
/// Made on the caller's thread; every object of the model is filled through
/// its own setters, one lock at a time. Never throws.
[[nodiscard]] std::shared_ptr<DocumentImpl> documentFromProto(const corequill::Document& message) noexcept;

} // namespace CQ
