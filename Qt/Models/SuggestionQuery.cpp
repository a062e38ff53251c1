#include "Models/SuggestionQuery.h"

#include "documents/DocumentParticipantManager.h"
#include "session/Contacts.h"

#include <QString>

namespace SuggestionQuery {

using Request = CQ::SQLRequest<CQ::SelectContacts>;

CQ::SQLRequest<CQ::SelectContacts> request(const std::string& query)
{
    const Request base =
        query.empty() ? Request::orderBy(2, true) : Request::bySearchText(query, false, false, 7);
    // Status 0 keeps every account status but drops the cards cached by user
    // lookups (the participants' public cards), which are no address-book rows.
    return Request::byAccountStatus(base, 0);
}

std::vector<SuggestionRow> rowsOf(const std::vector<CQ::ContactInfo>& contacts,
                                  const CQ::DocumentParticipant::ID& author,
                                  const CQ::DocumentParticipantManager& manager)
{
    std::vector<SuggestionRow> rows;
    rows.reserve(contacts.size());
    CQ::DocumentParticipant participant;
    for (const auto& contact : contacts) {
        if (contact.user == author)
            continue;
        // Only a person the document does not know yet is offered; a manager
        // that cannot tell (any answer but Failed) offers nothing for it.
        if (manager.getParticipantInfo(contact.user, participant) != CQ::Result::Failed)
            continue;
        rows.push_back({contact.user, QString::fromStdString(contact.email),
                        QString::fromStdString(contact.firstName + " " + contact.lastName),
                        QString::fromStdString(contact.avatarURL)});
    }
    return rows;
}

std::vector<SuggestionRow> read(const std::string& query, const CQ::DocumentParticipant::ID& author,
                                const CQ::DocumentParticipantManager& manager)
{
    return rowsOf(CQ::Contacts::getInstance()->findContacts(request(query)), author, manager);
}

} // namespace SuggestionQuery
