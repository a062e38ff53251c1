/*
 * Turns the choices of the document lists into SQL text: conditions over the Documents table, or
 * an ordering without a condition. A filter asks the installed context for the user's number and
 * the folder setting while it builds, so the answers are fixed in the finished request and a later
 * setContext() does not alter it. The context pointer is shared between threads under one mutex;
 * it is copied out first and questioned with the lock released, so an implementation may itself
 * call the filters.
 */
#include "storage/DocumentFilters.h"

#include "storage/SQLRequest.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace CQ {

namespace {

using Request = SQLRequest<SelectDocuments>;
using Filters = SQLRequestFilters<SelectDocuments>;

std::mutex& contextMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Touch the slot only with contextMutex() held. As a local static it is built on first use, so a
// call from another source file's static initialisation finds it ready.
std::shared_ptr<const Filters::Context>& contextSlot()
{
    static std::shared_ptr<const Filters::Context> context;
    return context;
}

bool foldersActive()
{
    const auto context = Filters::context();
    return context && context->compareClientVersion();
}

bool signedInUser(std::int64_t& userID)
{
    const auto context = Filters::context();
    return context && context->getUserID(userID) == Result::Ok;
}

Request search(const char* column, const std::string& text, bool caseSensitive, bool exact)
{
    return Request(column + Request::textMatch(text, caseSensitive, exact));
}

// Documents being signed in which the signed-in user has a row meeting one
// of `conditions`. Each condition gets a subquery of its own that the index
// of the user's rows by role and status serves by its equalities and IN
// lists: one condition with OR between roles would read every row of the
// user.
Request participantFilter(const std::vector<std::string>& conditions)
{
    std::int64_t userID = 0;
    if (!signedInUser(userID))
        return Request("documentID=''");
    std::string where = foldersActive() ? "state=64 OR " : "";
    // Several alternatives get brackets of their own below: AND binds tighter than OR, so without
    // them the second one would match documents in any state.
    std::string rows;
    for (const std::string& condition : conditions) {
        if (!rows.empty())
            rows += " OR ";
        // The condition follows AND without brackets, so it must not hold an OR at its top level.
        // User 7 with role=2 gives documentID IN (SELECT documentID FROM Participants WHERE
        // userID=7 AND role=2).
        rows += "documentID IN (SELECT documentID FROM Participants WHERE userID=" + std::to_string(userID) +
                " AND " + condition + ")";
    }
    where += "(state=1 AND " + (conditions.size() > 1 ? "(" + rows + ")" : rows) + ")";
    return Request(std::move(where));
}

Request orderBy(const char* column, bool descending)
{
    // The comparison yields 1 for folders and 0 for the rest, so DESC puts folders first whichever
    // way the column itself sorts.
    std::string order = foldersActive() ? "(state&64)=64 DESC ," : "";
    order += column;
    order += descending ? " DESC" : " ASC";
    return Request(std::string(), std::move(order));
}

} // namespace

void Filters::setContext(std::shared_ptr<const Context> context)
{
    std::lock_guard<std::mutex> lock(contextMutex());
    contextSlot() = std::move(context);
}

std::shared_ptr<const Filters::Context> Filters::context()
{
    std::lock_guard<std::mutex> lock(contextMutex());
    return contextSlot();
}

Request Filters::byStates(unsigned stateBits)
{
    std::string where;
    if (stateBits & WithPending)
        where = "(state&128)=128";
    // Mask 0x42 gives "state=1 OR state=65" while folders are active and "state=1 OR state=1"
    // otherwise.
    const unsigned offset = (stateBits & WithFolders) && foldersActive() ? 64 : 0;
    for (unsigned state = 0; state < 6; ++state) {
        if ((stateBits & (1u << state)) == 0)
            continue;
        if (!where.empty())
            where += " OR ";
        where += "state=" + std::to_string(state) + " OR state=" + std::to_string(state + offset);
    }
    return Request(std::move(where));
}

Request Filters::byFolderStates(unsigned stateBits)
{
    if (!foldersActive())
        return Request();
    std::string where;
    for (unsigned state = 0; state < 6; ++state) {
        if ((stateBits & (1u << state)) == 0)
            continue;
        if (!where.empty())
            where += " OR ";
        where += "state=" + std::to_string(64 + state);
    }
    return Request(std::move(where));
}

Request Filters::byParticipantRole()
{
    return participantFilter({"role=3 AND status!=2 AND status!=4 AND status!=5"});
}

Request Filters::byParticipantRoles()
{
    return participantFilter({"role=2", "role IN (1,3) AND status IN (2,4)"});
}

Request Filters::byName(const std::string& text, bool caseSensitive, bool exact)
{
    return search("name", text, caseSensitive, exact);
}

Request Filters::byNote(const std::string& text, bool caseSensitive, bool exact)
{
    return search("note", text, caseSensitive, exact);
}

Request Filters::inFolder(const Document::ID& parent)
{
    if (!foldersActive())
        return Request();
    // DocumentsStorage::writeLink() stores no row for a zero parent, so top-level documents are
    // found by the absence of one; documentID is the outer query's column.
    if (parent.isZero())
        return Request("NOT EXISTS (SELECT objectID FROM Structure WHERE objectID = documentID)");
    return Request("documentID IN (SELECT objectID FROM Structure WHERE parentID=\"" + parent.toString() +
                   "\")");
}

Request Filters::orderByCreationDate(bool descending)
{
    return orderBy("creationDate", descending);
}

Request Filters::orderByDate(bool descending)
{
    return orderBy("updateDate", descending);
}

} // namespace CQ
