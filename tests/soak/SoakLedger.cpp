#include "soak/SoakLedger.h"

#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace CQ::Soak {
namespace {

using nlohmann::json;

std::string documentLabel(const std::string& id, const json& entry)
{
    return "document " + id + " (" + entry.value("name", std::string("?")) + ")";
}

// A value one device after another gave (a name, an image, a field's
// place or content): each with its order, device and whether it was done;
// no value when it is not known (any is then possible).
struct Given
{
    int order;
    std::string device;
    bool done;
    std::optional<std::string> value;
};

// The values the end may show: the last one done, and any that may have
// reached the server after it (a later one, or one of another device,
// whose rows may have waited in its queue). A device delivers its own in
// the order it gave them. Nothing to expect before one was done, nor when
// one of them is not known.
// The last one done; none when none was.
const Given* lastDone(const std::vector<Given>& given)
{
    const auto last = std::find_if(given.rbegin(), given.rend(), [](const Given& g) { return g.done; });
    return last == given.rend() ? nullptr : &*last;
}

std::optional<std::set<std::string>> allowedValues(const std::vector<Given>& given)
{
    const Given* last = lastDone(given);
    if (last == nullptr)
        return std::nullopt;
    std::set<std::string> out;
    for (const Given& g : given) {
        if (g.order < last->order && g.device == last->device)
            continue;
        if (!g.value)
            return std::nullopt;
        out.insert(*g.value);
    }
    return out;
}

// The words from `first` on, joined; none when there are none.
std::optional<std::string> joined(const std::vector<std::string>& words, std::size_t first)
{
    if (words.size() <= first)
        return std::nullopt;
    std::string out = words[first];
    for (std::size_t i = first + 1; i < words.size(); ++i)
        out += " " + words[i];
    return out;
}

} // namespace

const std::string& Ledger::Entry::word(std::size_t i) const
{
    static const std::string none;
    return i < words.size() ? words[i] : none;
}

void Ledger::record(const std::string& device, std::int64_t account, Outcome outcome, const std::string& verb,
                    const std::vector<std::string>& words)
{
    if (outcome == Outcome::Unknown)
        ++m_unknown;
    if (verb == "lose")
        ++m_losses;
    m_accounts[account].push_back({++m_order, device, outcome, verb, words});
}

std::vector<std::string> Ledger::missing(const std::string& deviceName, std::int64_t account,
                                         const json& snapshot) const
{
    std::vector<std::string> out;
    const auto found = m_accounts.find(account);
    if (found == m_accounts.end())
        return out;
    const std::vector<Entry>& log = found->second;
    const json& docs = snapshot["documents"];
    // A removal, done or perhaps, may have taken the document away.
    std::set<std::string> removed;
    for (const Entry& entry : log)
        if (entry.verb == "delete")
            removed.insert(entry.word(0));
    auto gone = [&](const std::string& id) { return removed.count(id) != 0; };
    // An operation `verb` on `what` of the document `id` (anything when
    // empty), done or perhaps, that may have reached the server after
    // `done`: a later one, or one of another device, whose rows may have
    // waited in its queue while `done` was delivered. One device delivers
    // its rows in the order it recorded them.
    // A draft another device sent (or perhaps sent) is frozen on the server
    // from when the sending arrives: a change of the draft made here before
    // this device heard of it may be refused, and the sending device's
    // invitations follow the participants it knew.
    std::map<std::string, std::set<std::string>> senders;
    for (const Entry& entry : log)
        if (entry.verb == "send")
            senders[entry.word(0)].insert(entry.device);
    auto sentByOther = [&](const std::string& id, const std::string& device) {
        const auto found = senders.find(id);
        return found != senders.end() && (found->second.size() > 1 || found->second.count(device) == 0);
    };
    auto undoneAfter = [&](const Entry& done, const std::string& verb, const std::string& what) {
        for (const Entry& entry : log)
            if (entry.verb == verb && entry.word(0) == done.word(0) &&
                (what.empty() || entry.word(1) == what) &&
                (entry.order > done.order || entry.device != done.device))
                return true;
        return false;
    };
    // A removal takes away the server's record of the address that the
    // removing device holds: the one its last saving done before it gave (a
    // saving of an address already there gives its record), or a newer one
    // another device's saving told it of. A saving that followed may have
    // made the address a new record, and so may a saving since the device's
    // own that came after a removal: the record the device then removed may
    // have been gone already.
    auto contactMayBeBack = [&](const Entry& removal) {
        const std::string& email = removal.word(0);
        int known = 0;
        for (const Entry& entry : log)
            if (entry.order < removal.order && entry.verb == "contact-add" && entry.word(0) == email &&
                entry.device == removal.device && entry.outcome == Outcome::Done)
                known = entry.order;
        bool removedSince = false;
        for (const Entry& entry : log) {
            if (entry.order <= known || entry.order == removal.order || entry.word(0) != email)
                continue;
            if (entry.verb == "contact-remove" && entry.order < removal.order)
                removedSince = true;
            else if (entry.verb == "contact-add" && (entry.order > removal.order || removedSince))
                return true;
        }
        return false;
    };
    const std::string self = "u:" + std::to_string(snapshot["user"].get<std::int64_t>());
    // Names and images any device gave, done or perhaps.
    std::map<std::string, std::vector<Given>> names;
    std::map<std::string, std::vector<Given>> images;
    // Per document and field: its rectangle and content.
    std::map<std::pair<std::string, std::string>, std::vector<Given>> rects;
    std::map<std::pair<std::string, std::string>, std::vector<Given>> contents;
    // Per e-mail address: whether a saving done is the last word on it.
    std::map<std::string, bool> contacts;
    for (const Entry& entry : log) {
        const std::string& id = entry.word(0);
        const bool done = entry.outcome == Outcome::Done;
        if (entry.verb == "move" || entry.verb == "fill" || entry.verb == "place") {
            // The server takes a field's record whole: each of these gives
            // the rectangle and the content the device had, the content as
            // "= <words>" or "-" when not known.
            const std::pair<std::string, std::string> where{id, entry.word(1)};
            const bool known = entry.words.size() >= 7;
            std::optional<std::string> rect;
            std::optional<std::string> content;
            if (known) {
                rect = joined({entry.words.begin(), entry.words.begin() + 6}, 2);
                if (entry.word(6) == "=")
                    content = joined(entry.words, 7).value_or(std::string());
            }
            rects[where].push_back({entry.order, entry.device, done, rect});
            contents[where].push_back({entry.order, entry.device, done, content});
        }
        if (entry.verb == "create") {
            if (done && !gone(id) && !docs.contains(id))
                out.push_back("document " + id + " created (acknowledged) is missing on " + deviceName);
            if (entry.word(1) != "unnamed")
                names[id].push_back({entry.order, entry.device, done, entry.word(1)});
        } else if (entry.verb == "rename") {
            names[id].push_back({entry.order, entry.device, done, entry.word(1)});
        } else if (entry.verb == "delete") {
            // A removal by the author's own account takes the document off
            // the server; nothing brings it back.
            if (done && docs.contains(id) && docs[id]["author"] == self)
                out.push_back(documentLabel(id, docs[id]) + " removed (acknowledged) is still on " +
                              deviceName);
        } else if (entry.verb == "place") {
            // An unplacing names the field, so it follows the placing; a
            // participant's removal takes their fields with them.
            const std::string& field = entry.word(1);
            if (done && !gone(id) && docs.contains(id) && !undoneAfter(entry, "unplace", field) &&
                !undoneAfter(entry, "uninvite", {}) && !sentByOther(id, entry.device) &&
                !docs[id]["fields"].contains(field))
                out.push_back(documentLabel(id, docs[id]) + ": field " + field +
                              " placed (acknowledged) is missing on " + deviceName);
        } else if (entry.verb == "invite") {
            const std::string& who = entry.word(1);
            if (done && !gone(id) && docs.contains(id) && !undoneAfter(entry, "uninvite", who) &&
                !sentByOther(id, entry.device) && !docs[id]["participants"].contains(who))
                out.push_back(documentLabel(id, docs[id]) + ": participant " + who +
                              " invited (acknowledged) is missing on " + deviceName);
        } else if (entry.verb == "uninvite") {
            // An invitation that followed may have brought them back. The
            // device that removed them saw them: an earlier invitation had
            // reached the server, so another device's earlier one may still
            // have been on its way only when there were two or more.
            const std::string& who = entry.word(1);
            int before = 0;
            bool byOther = false;
            bool after = false;
            for (const Entry& other : log) {
                if (other.verb != "invite" || other.word(0) != id || other.word(1) != who)
                    continue;
                after = after || other.order > entry.order;
                if (other.order < entry.order) {
                    ++before;
                    byOther = byOther || other.device != entry.device;
                }
            }
            const bool mayBeBack = after || (before >= 2 && byOther) || sentByOther(id, entry.device);
            if (done && !gone(id) && docs.contains(id) && !mayBeBack &&
                docs[id]["participants"].contains(who))
                out.push_back(documentLabel(id, docs[id]) + ": participant " + who +
                              " removed (acknowledged) is still on " + deviceName);
        } else if (entry.verb == "send") {
            if (done && !gone(id) && docs.contains(id) && docs[id]["state"].get<int>() == 0)
                out.push_back(documentLabel(id, docs[id]) + " sent (acknowledged) is a draft on " +
                              deviceName);
        } else if (entry.verb == "legal") {
            images[id].push_back({entry.order, entry.device, done, entry.word(1)});
        } else if (entry.verb == "contact-add") {
            // A saving of unknown outcome may have added it: nothing to
            // expect from that.
            if (done)
                contacts[id] = true;
        } else if (entry.verb == "contact-remove") {
            // Each is one exchange with the server (never asked again when
            // its answer was lost: the server's book settles it), over when
            // the operation ends: the order of the operations is the
            // server's.
            contacts[id] = false;
            if (done && snapshot["contacts"].contains(id) && !contactMayBeBack(entry))
                out.push_back("contact " + id + " removed (acknowledged) is still on " + deviceName);
        } else if (entry.verb == "archive") {
            // The author archives a finished document for good: nothing in
            // the run brings it back but a removal.
            if (done && !gone(id) && !docs.contains(id))
                out.push_back("document " + id + " archived (acknowledged) is missing on " + deviceName);
            else if (done && !gone(id) &&
                     docs[id]["state"].get<int>() != static_cast<int>(Document::StateArchived))
                out.push_back(documentLabel(id, docs[id]) + " archived (acknowledged) is in state " +
                              docs[id]["state"].dump() + " on " + deviceName);
        }
    }
    for (const auto& [id, given] : names) {
        const Given* last = lastDone(given);
        if (last != nullptr && sentByOther(id, last->device))
            continue;
        const auto allowed = allowedValues(given);
        if (allowed && !gone(id) && docs.contains(id) &&
            allowed->count(docs[id]["name"].get<std::string>()) == 0)
            out.push_back(documentLabel(id, docs[id]) + " on " + deviceName +
                          " has a name no device gave it after its last acknowledged one");
    }
    // A signer fills their own fields when signing, over what the author
    // put there, and writes them whole.
    std::set<std::string> signedDocuments;
    for (const auto& [other, entries] : m_accounts)
        for (const Entry& entry : entries)
            if (entry.verb == "sign")
                signedDocuments.insert(entry.word(0));
    for (const auto* values : {&rects, &contents}) {
        const char* key = values == &rects ? "rect" : "value";
        for (const auto& [where, given] : *values) {
            const auto& [id, field] = where;
            const Given* last = lastDone(given);
            if (gone(id) || !docs.contains(id) || !docs[id]["fields"].contains(field) ||
                signedDocuments.count(id) != 0 || (last != nullptr && sentByOther(id, last->device)))
                continue;
            const auto allowed = allowedValues(given);
            const std::string seen = docs[id]["fields"][field].value(key, std::string());
            if (allowed && allowed->count(seen) == 0)
                out.push_back(documentLabel(id, docs[id]) + ": field " + field + " " + key + " '" + seen +
                              "' on " + deviceName +
                              " is none a device gave it after its last acknowledged one");
        }
    }
    for (const auto& [kind, given] : images) {
        const auto allowed = allowedValues(given);
        if (allowed && allowed->count(snapshot.value(kind, std::string())) == 0)
            out.push_back(kind + " image on " + deviceName +
                          " is none a device set after its last acknowledged one");
    }
    // A queued upload that lost its file on every side can never be
    // delivered: the field that showed the file shows no image anywhere,
    // unless another image may have reached the server after it (a later
    // fill, another device's, a signing) or the server may have refused the
    // field's change (the draft sent by another device). Another device's
    // move gives the field whole as that device had it, the image it knew
    // of (none, or an older one) included; it may reach the server after
    // the fill that named the lost file, so the field may show either.
    for (const Entry& loss : log) {
        if (loss.verb != "lose")
            continue;
        const std::string& id = loss.word(0);
        const std::string& field = loss.word(1);
        if (field == "-" || !docs.contains(id) || !docs[id]["fields"].contains(field))
            continue;
        bool replaced = false;
        for (const auto& [other, entries] : m_accounts)
            for (const Entry& entry : entries)
                replaced =
                    replaced ||
                    (entry.word(0) == id &&
                     ((entry.verb == "fill" && entry.word(1) == field &&
                       (entry.order > loss.order || entry.device != loss.device)) ||
                      (entry.verb == "move" && entry.word(1) == field && entry.device != loss.device) ||
                      entry.verb == "sign" || (entry.verb == "send" && entry.device != loss.device)));
        const std::string seen = docs[id]["fields"][field].value("image", std::string("none"));
        if (!replaced && seen != "missing")
            out.push_back(documentLabel(id, docs[id]) + ": field " + field + " whose image file " +
                          loss.word(2) + " was lost on " + loss.device + " shows image '" + seen + "' on " +
                          deviceName);
    }
    for (const auto& [email, kept] : contacts)
        if (kept && !snapshot["contacts"].contains(email))
            out.push_back("contact " + email + " saved (acknowledged) is missing on " + deviceName);
    return out;
}

std::vector<std::string> Ledger::untold(const std::string& device,
                                        const std::map<std::string, bool>& dropped) const
{
    std::vector<std::string> out;
    for (const auto& [account, entries] : m_accounts) {
        const std::string self = "u:" + std::to_string(account);
        for (const Entry& loss : entries) {
            if (loss.verb != "lose" || loss.device != device)
                continue;
            const std::string& id = loss.word(0);
            bool taken = false;
            for (const auto& [other, log] : m_accounts)
                for (const Entry& entry : log)
                    taken =
                        taken || (entry.word(0) == id &&
                                  (entry.verb == "delete" ||
                                   (entry.verb == "uninvite" && other != account && entry.word(1) == self)));
            if (taken)
                continue;
            const std::string what =
                "the upload of file " + loss.word(2) + " of document " + id + ", lost on " + device + ", ";
            const auto found = dropped.find(loss.word(2));
            if (found == dropped.end())
                out.push_back(what + "was not dropped with a line in the device's log");
            else if (!found->second)
                out.push_back(what + "was dropped without its user being told");
        }
    }
    return out;
}

std::vector<std::string> Ledger::missingSignOffs(const std::string& deviceName, const json& authorView,
                                                 std::int64_t signer) const
{
    std::vector<std::string> out;
    const auto found = m_accounts.find(signer);
    if (found == m_accounts.end())
        return out;
    const json& docs = authorView["documents"];
    const std::string who = "u:" + std::to_string(signer);
    std::set<std::string> signedOff;
    for (const Entry& entry : found->second)
        if (entry.verb == "sign" && entry.outcome == Outcome::Done)
            signedOff.insert(entry.word(0));
    // The author's devices took the signer off the document (done or
    // perhaps): a sign-off the server gets after the removal is refused, one
    // it got before goes with the signer, and the invitation that put them
    // back on it starts them afresh. The device's "done" is its own answer,
    // given before its rows reached the server, so the order of the run says
    // nothing of the server's.
    std::set<std::string> takenOff;
    for (const auto& [account, entries] : m_accounts)
        if (account != signer)
            for (const Entry& entry : entries)
                if (entry.verb == "uninvite" && entry.word(1) == who)
                    takenOff.insert(entry.word(0));
    for (const std::string& id : signedOff)
        if (takenOff.count(id) == 0 && docs.contains(id) && docs[id]["participants"].contains(who) &&
            docs[id]["participants"][who]["status"].get<int>() != DocumentParticipant::StatusSent)
            out.push_back(documentLabel(id, docs[id]) + ": signed off by " + who +
                          " (acknowledged) but its status is " +
                          docs[id]["participants"][who]["status"].dump() + " on " + deviceName);
    return out;
}

} // namespace CQ::Soak
