#include "foundation/Log.h"
#include "foundation/OpenSsl.h"
#include "records/KernelEvents.h"
#include "session/ContactsHelper.h"
#include "session/ServiceSettings.h"
#include "session/SessionImpl.h"
#include "sync/ProtoEventer.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace CQ {

namespace {

// The session's service settings without the unique-token key, which no
// exchange needs: the copy of the secret is wiped at once.
ServiceSettings settingsWithoutKey()
{
    ServiceSettings settings = SessionImpl::getInstance()->serviceSettings();
    wipeSecret(settings.uniqueTokenKey);
    return settings;
}

// The service's code of a reply body: its integer "response"; none when the
// body is not the service's answer (not JSON, not an object, no integer
// "response"), as the page of a gateway or proxy standing in for it.
std::optional<int> responseCode(const nlohmann::json& reply)
{
    if (!reply.is_object())
        return std::nullopt;
    const auto code = reply.find("response");
    if (code == reply.end() || !code->is_number_integer())
        return std::nullopt;
    return code->get<int>();
}

// One send. No usable reply (a transport failure, an empty body, or a body
// that is not the service's answer) leaves code 0 and a null body, and lost
// when the request may still have reached the server: a gateway that gave up
// waiting for the service says nothing of what the service did.
void sendOnce(const HttpRequest& request, const std::map<std::string, std::string>& members, int& code,
              nlohmann::json& body, bool& lost)
{
    code = 0;
    body = nullptr;
    const HttpReply reply = request.sendJson(members);
    if (reply.code == 0 && !reply.body.empty()) {
        nlohmann::json parsed = nlohmann::json::parse(reply.body, nullptr, false);
        if (const auto answered = responseCode(parsed)) {
            code = *answered;
            body = std::move(parsed);
        } else {
            Log::warning("contacts", "a reply that is not the service's answer (" +
                                         std::to_string(reply.body.size()) + " bytes) counts as none");
        }
    }
    lost = code == 0 && reply.mayHaveArrived();
}

} // namespace

HttpRequest ContactsHelper::requestTo(Server server)
{
    const ServiceSettings settings = settingsWithoutKey();
    HttpRequest request;
    request.url = server == Server::ProductApi ? settings.productApiURL : settings.accountServiceURL;
    request.caBundle = SessionImpl::getInstance()->caBundle();
    return request;
}

ContactsHelper::ActionReply ContactsHelper::exchange(Server server, Members members, bool withService)
{
    ActionReply reply;
    HttpRequest request = requestTo(server);
    // An exchange the event pump runs for its work (the server's book read
    // before a contact row, a person looked up for an event) is given up as
    // the pump stops: its stop waits for it.
    // Any other is given up at a sign-out: it belongs to the account that
    // began it.
    if (const auto pump = ProtoEventer::getInstance(); pump->isFetchWorkerThread()) {
        request.givenUp = [pump] { return pump->isStopping() || pump->isClosed(); };
    } else {
        std::uint64_t signOuts = 0;
        {
            const std::lock_guard lock(m_scopeMutex);
            signOuts = m_signOuts;
        }
        request.givenUp = [this, signOuts] {
            const std::lock_guard lock(m_scopeMutex);
            return m_signOuts != signOuts;
        };
    }
    if (request.url.empty())
        return reply;
    if (withService || server == Server::ProductApi)
        members["service"] = settingsWithoutKey().serviceIdentifier;
    const auto session = SessionImpl::getInstance();
    const std::string sent = session->sessionToken(false);
    if (sent.empty())
        return reply;
    members["session"] = sent;
    sendOnce(request, members, reply.code, reply.body, reply.lost);
    if (reply.code != SessionExpired)
        return reply;

    // The session expired: once more, with a renewed token unless another
    // thread renewed it meanwhile.
    reply.retried = true;
    members["session"] = session->renewedSessionToken(sent);
    if (members["session"].empty()) {
        reply.code = 0;
        reply.body = nullptr;
        return reply;
    }
    sendOnce(request, members, reply.code, reply.body, reply.lost);
    return reply;
}

void ContactsHelper::reportSaved(const std::vector<ContactInfo>& records)
{
    ProtoEventer::getInstance()->queueContactsSaved(records);
    broadcast(ContactEventImpl(Event::Info{0, EventKind::ContactsSaved}, records, true));
}

void ContactsHelper::reportRemoved(const std::vector<DocumentParticipant::ID>& users)
{
    // The removal goes to the server before the operation ends: the server
    // takes an address away with it, and sent later from the queue it could
    // take away a saving another device made of that address after this
    // removal ended. Only one that could not go now waits in the queue.
    const auto pump = ProtoEventer::getInstance();
    if (!pump->pushContactsRemovedNow(users))
        pump->queueContactsRemoved(users);
    broadcast(ContactEventImpl(Event::Info{0, EventKind::ContactsRemoved}, users, true));
}

} // namespace CQ
