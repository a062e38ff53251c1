#pragma once

#include "Models/SuggestionListModel.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"
#include "storage/SQLRequest.h"

#include <string>
#include <vector>

namespace CQ {
class DocumentParticipantManager;
}

/// Which address-book contacts the participants step offers: every stored
/// contact matching the search text, minus the author and the document's
/// participants, in the store's order. Reads the local store and the
/// participant manager only (no network); any thread.
namespace SuggestionQuery {

/// Address-book rows only (no cached lookup cards): for "" ordered by first
/// and last name descending; otherwise first name, last name or e-mail
/// containing `query`, case-insensitive, its quotes and wildcards taken
/// literally by the request builders.
[[nodiscard]] CQ::SQLRequest<CQ::SelectContacts> request(const std::string& query);
/// `contacts` minus `author` and every identity `manager` knows as a
/// participant; name "first last" with the one blank always there.
[[nodiscard]] std::vector<SuggestionRow> rowsOf(const std::vector<CQ::ContactInfo>& contacts,
                                                const CQ::DocumentParticipant::ID& author,
                                                const CQ::DocumentParticipantManager& manager);
/// rowsOf(Contacts::findContacts(request(query)), author, manager).
[[nodiscard]] std::vector<SuggestionRow> read(const std::string& query,
                                              const CQ::DocumentParticipant::ID& author,
                                              const CQ::DocumentParticipantManager& manager);

} // namespace SuggestionQuery
