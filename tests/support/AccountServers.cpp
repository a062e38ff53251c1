/*
 * Plays the services behind one account on local ports: account service, protocol peer, push peer
 * and file storage, optionally with the in-process kernel pointed at them. Construction starts the
 * peers, then installs the scripted answers, then wires the kernel, because the later steps need
 * the ports of the earlier ones. Password, profile and tokens form shared state behind m_mutex:
 * account-service handlers read and change it while tests query it or switch the tokens. Teardown
 * runs the other way, with the kernel signed out before the peers stop.
 */
#include "support/AccountServers.h"

#include "documents/DocumentManagerImpl.h"
#include "documents/EventRecorder.h"
#include "foundation/Crypto.h"
#include "protocol/HttpRequestSettings.h"
#include "protocol/ProtoConversions.h"
#include "session/LegalsStorageImpl.h"
#include "session/SessionImpl.h"
#include "session/TLAuthSession.h"
#include "session/TLAuthSessionImpl.h"
#include "support/AccountStatusReply.h"
#include "support/Eventually.h"
#include "support/TestKeys.h"
#include "sync/ProtoEventer.h"

#include <stdexcept>
#include <utility>

namespace CQ::Test {

namespace {

using namespace std::chrono_literals;

// Fixed, so that a development server hands out the same ones every run.
const Object::ID kDocumentID(0xd0c1, 0xd0c2, 0xd0c3, 0xd0c4);
const Object::ID kSignatureFileID(0x5161, 0x5162, 0x5163, 0x5164);
const Object::ID kNameFieldID(0xf1e1, 0xf1e2, 0xf1e3, 0xf1e4);

// The member `key` of a request when it is a string.
std::optional<std::string> textOf(const nlohmann::json& request, const char* key)
{
    // A missing member and one of another type both become an empty optional. That never equals a
    // string, so the handlers' comparisons refuse such requests without a separate check.
    const auto member = request.find(key);
    if (member == request.end() || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

// The refusal is stated twice, in the body's "response" and as the HTTP status.
HttpTestResponse refused()
{
    return JsonActionPeer::json({{"response", 401}}, 401);
}

HttpTestResponse accepted()
{
    return JsonActionPeer::json({{"response", 200}});
}

// The account's one document as the server describes it: a document being
// signed, authored by the account's user, its name enciphered with a fresh
// content key that is sealed for the account key pair of message 17.
corequill::Document describeDocument(std::int64_t userID)
{
    // A new key per call, so the enciphered name and sealed key differ between runs although the
    // identifiers are fixed. An empty result counts as failure below.
    const std::string key = Crypto::randomString(32);
    std::string sealed;
    if (key.empty() || !Crypto::encryptWithPublicKey(key, TestKeys::account().publicKey, sealed))
        throw std::runtime_error("The document key could not be sealed");
    // The client opens it with the account pair: check that pair does.
    std::string opened;
    if (!Crypto::decryptWithPrivateKey(sealed, TestKeys::account().privateKey, TestKeys::account().passPhrase,
                                       opened) ||
        opened != key)
        throw std::runtime_error("The sealed document key does not open with the account key pair");

    corequill::Document message;
    idToProto(kDocumentID, *message.mutable_document_id());
    // One document state maps to two protocol fields, type and state, which have to be set
    // together.
    const ProtoDocumentState state = documentStateToProto(Document::StateSigning);
    message.set_document_type(state.type);
    message.set_state(state.state);
    message.set_encryption_key(sealed);

    corequill::DocumentField& name = *message.add_fields();
    idToProto(kNameFieldID, *name.mutable_field_id());
    name.set_field_type(corequill::PROPERTY_NAME);
    setFieldOwner(DocumentParticipant::ID::fromUser(userID), name);
    // Enciphered with the plain key, while the message carries that key only in sealed form; a
    // client has to open encryption_key before it can read the name.
    name.set_string_data(Crypto::encryptText(AccountServers::DocumentName, key));

    DocumentParticipant author;
    author.id = DocumentParticipant::ID::fromUser(userID);
    author.role = DocumentParticipant::RoleAuthor;
    corequill::DocumentUser& user = *message.add_participants();
    participantToProto(author, user);
    user.set_user_id(userID);
    return message;
}

} // namespace

// Delegates so that default and custom options share one path for starting and for cleaning up
// after a failure.
AccountServers::AccountServers()
    : AccountServers(Options{})
{}

// The profile and password are working copies: the change handlers alter them, while m_options
// keeps the values given at construction.
AccountServers::AccountServers(const Options& options)
    : m_options(options)
    , m_password(TestKeys::user().password)
    , m_profile(options.account)
    , m_accounts(HttpRequestSettings::defaultApplicationKey())
{
    try {
        start();
    } catch (...) {
        // The destructor does not run: nothing may call into this object
        // once it throws.
        stopPeers();
        // This can run before wireKernel() was ever reached, for instance when a peer fails to
        // start, so unwireKernel() must cope with a kernel that was never wired.
        if (m_options.wireKernel)
            unwireKernel();
        throw;
    }
}

AccountServers::~AccountServers()
{
    stop();
}

void AccountServers::signOutKernel() noexcept
{
    // Makes the sign-out happen once: a test may call it directly, and stop() and the destructor
    // call it again.
    if (m_kernelSignedOut)
        return;
    m_kernelSignedOut = true;
    // Comes before unwireKernel(), which waits for a running pass to end and could otherwise wait
    // on a reply still being held back.
    protocol().releaseReplies();
    if (m_options.wireKernel)
        unwireKernel();
}

void AccountServers::stop() noexcept
{
    // The kernel goes first, while the peers still run, so that its logout and the end of its sync
    // do not meet closed ports.
    signOutKernel();
    stopPeers();
}

void AccountServers::start()
{
    if (m_options.wireKernel) {
        // Resets the session, the protocol kernel and the storage, and
        // starts the protocol peer.
        m_kernel.emplace(
            KernelSessionFixture::Options{m_options.account.userID, m_options.stepTimeout, false});
        // From here on m_protocol points at the peer in use, whether the kernel fixture owns it or
        // m_ownProtocol does, and the remaining code need not tell them apart.
        m_protocol = &m_kernel->peer();
    } else {
        m_protocol = &m_ownProtocol.emplace();
        if (!m_protocol->start())
            throw std::runtime_error("The protocol peer did not start");
    }
    // The first failure skips the starts after it. The constructor's handler then calls stop on
    // the whole set, including peers that never started.
    if (!m_storage.start() || !m_push.start() || !m_accounts.start())
        throw std::runtime_error("A peer of the account servers did not start");

    if (m_options.scriptedAnswers) {
        // The status reply names the endpoints of the protocol and push peers, so it is built
        // after they have started. It and m_document must be set before installProtocol(), which
        // copies both into its handlers.
        m_accountStatus = accountStatusReply({protocolEndpoint()}, {pushEndpoint()});
        m_document = describeDocument(m_options.account.userID);
        // Gives the file server the bytes for the identifier that the legals answer hands out, so
        // that a client following it finds a file.
        m_fileServer.hold(kSignatureFileID, SignatureBytes);
        m_push.setAcceptedToken(FirstEventSessionToken);
        installAccountService();
        installProtocol();
    }

    // Last, because serviceSettings() reads the account service's address and the kernel should
    // find the answers in place.
    if (m_options.wireKernel)
        wireKernel();
}

void AccountServers::wireKernel()
{
    const auto session = SessionImpl::getInstance();
    // Only the account-service session hands out credentials.
    session->setCredentialsProvider(nullptr);
    session->setServiceSettings(serviceSettings());
    const auto auth = TLAuthSessionImpl::getInstance();
    // These are process-wide singletons that may hold state from an earlier test, so they are
    // reset before the new provider and timings are set.
    auth->resetForTests();
    auth->setAppInfoProvider(m_appInfo);

    const auto pump = ProtoEventer::getInstance();
    pump->reset();
    pump->setSubscriptionTimings(KernelSessionFixture::shortSubscriptionTimings());
}

void AccountServers::unwireKernel() noexcept
{
    // The function is noexcept, so an escaping exception would end the process. One thrown midway
    // skips the steps after it.
    try {
        const auto session = SessionImpl::getInstance();
        if (session->isLoggedIn())
            (void)TLAuthSession::logout();
        (void)session->stopSync();
        (void)session->waitForPassEnd(10s);
        // Reset only after sync was told to stop and its pass was given up to ten seconds to end,
        // so that a pass is not normally running while its state is cleared.
        ProtoEventer::getInstance()->reset();
        DocumentManagerImpl::getInstance()->reset();
        setEventRecorder({});
        LegalsStorageImpl::getInstance()->clearLegals();
        TLAuthSessionImpl::getInstance()->resetForTests();
    } catch (...) {
        // The kernel fixture resets the rest.
    }
}

void AccountServers::stopPeers() noexcept
{
    m_accounts.stop();
    m_push.stop();
    m_storage.stop();
    // Null when the kernel fixture threw during start(), before the pointer was set; the
    // constructor's cleanup still comes through here.
    if (m_protocol)
        m_protocol->stop();
}

// Brings the same peers down and up again, with whileDown run in between if one is given. The
// result is empty on success; otherwise it holds one line per peer that did not return, naming its
// port and error.
std::string AccountServers::restartPeers(const std::function<void()>& whileDown)
{
    stopPeers();
    if (whileDown)
        whileDown();
    std::string failed;
    // Collects failures instead of stopping at the first, so the remaining peers are still
    // restarted. The line break goes in only once there is earlier text.
    const auto again = [&failed](TlsServer& server, const char* name) {
        if (server.restart())
            return;
        failed += std::string(failed.empty() ? "" : "\n") + "the " + name + " on port " +
                  std::to_string(server.port()) + ": " + server.restartError().message();
    };
    again(m_protocol->server(), "protocol peer");
    again(m_storage.http().server(), "file storage");
    again(m_push.server(), "push peer");
    again(m_accounts.http().server(), "account service");
    return failed;
}

void AccountServers::installAccountService()
{
    // The handlers that use account state capture this object, so the account service has to be
    // stopped before the object goes away. The last two accept without looking at the request or
    // changing anything.
    m_accounts.setHandler("login", [this](const nlohmann::json& request) { return answerLogin(request); });
    m_accounts.setHandler("changeaccountpassword",
                          [this](const nlohmann::json& request) { return answerPasswordChange(request); });
    m_accounts.setHandler("changeuserflname",
                          [this](const nlohmann::json& request) { return answerNameChange(request); });
    m_accounts.setHandler("register_v2", [](const nlohmann::json&) { return accepted(); });
    m_accounts.setHandler("recoveryaccountpasswordmailsend",
                          [](const nlohmann::json&) { return accepted(); });
}

HttpTestResponse AccountServers::answerLogin(const nlohmann::json& request)
{
    const std::string rpcServer = "127.0.0.1:" + std::to_string(m_protocol->port());
    const std::lock_guard lock(m_mutex);
    // Compares with the current profile and password, so after a password change the old one gets
    // 401 and the new one is accepted.
    if (textOf(request, "login") != m_profile.userName || textOf(request, "password") != m_password)
        return refused();
    // Built under the lock, so the profile and both tokens belong to the same moment even if
    // switchTokens() runs alongside.
    return JsonActionPeer::json(accountLoginReply(m_profile, m_sessionToken, m_eventSessionToken, rpcServer));
}

HttpTestResponse AccountServers::answerPasswordChange(const nlohmann::json& request)
{
    const auto newPassword = textOf(request, "newpassword");
    const std::lock_guard lock(m_mutex);
    // Needs the current session token as well as the old password. The new password only has to be
    // present as a string; on refusal the stored one stays.
    if (textOf(request, "session") != m_sessionToken || textOf(request, "password") != m_password ||
        !newPassword)
        return refused();
    m_password = *newPassword;
    return accepted();
}

HttpTestResponse AccountServers::answerNameChange(const nlohmann::json& request)
{
    const auto firstName = textOf(request, "firstname");
    const auto lastName = textOf(request, "lastname");
    const auto company = textOf(request, "company");
    const std::lock_guard lock(m_mutex);
    // The three texts are checked before the first is assigned, so a refused request never leaves
    // a half-changed profile. A later login returns the new names.
    if (textOf(request, "session") != m_sessionToken || !firstName || !lastName || !company)
        return refused();
    m_profile.firstName = *firstName;
    m_profile.lastName = *lastName;
    m_profile.company = *company;
    return accepted();
}

void AccountServers::installProtocol()
{
    ProtocolPeer& peer = *m_protocol;
    // The handlers get copies of the status and document, so they neither touch members nor need
    // m_mutex while serving requests.
    const ProtocolPeer::Response status = m_accountStatus;
    peer.setHandler(corequill::CQ_ACCOUNT_STATUS,
                    [status](const ProtocolPeer::Request&) { return ProtocolPeer::Action::send(status); });

    peer.answer(corequill::CQ_DOCUMENT_ID_LIST, [](const auto& request, auto& reply) {
        auto* body = reply.mutable_document_id_list();
        body->set_error_code(0);
        body->set_last_event_id(LastEventID);
        // Requests for other document types still succeed, with the last event number and an empty
        // list.
        if (request.document_id_list().document_type() == corequill::TYPE_DOCUMENT)
            idToProto(kDocumentID, *body->add_document_id_list());
    });

    const corequill::Document document = m_document;
    peer.answer(corequill::CQ_DOCUMENT_INFO, [document](const auto& request, auto& reply) {
        auto* entry = reply.mutable_document_info()->add_documents();
        const auto& asked = request.document_info();
        // Looks at the first requested identifier only. An empty request or an unknown document
        // gives an entry with 404 and no document.
        if (asked.document_id_list_size() == 0 || idFromProto(asked.document_id_list(0)) != kDocumentID) {
            entry->set_error_code(404);
            return;
        }
        entry->set_error_code(200);
        *entry->mutable_document_id() = asked.document_id_list(0);
        *entry->mutable_document() = document;
    });

    peer.answer(corequill::CQ_LEGALS_LIST, [](const auto&, auto& reply) {
        auto* body = reply.mutable_legals_list();
        body->set_error_code(0);
        auto* entry = body->add_files();
        entry->set_type(corequill::LEGALS_SIGNATURE);
        idToProto(kSignatureFileID, *entry->mutable_file());
    });
    m_fileServer.install(peer);

    // Nothing is added to the reply: contact updates are answered but have no effect here.
    peer.answer(corequill::CQ_CONTACTS_UPDATE, [](const auto&, auto&) {});
    peer.answer(corequill::CQ_EVENTS_LIST,
                [](const auto&, auto& reply) { reply.mutable_events_list()->set_error_code(0); });
}

KernelSessionFixture& AccountServers::kernel()
{
    // Without wireKernel there is no fixture to return, so misuse ends in an exception and not in
    // an empty optional being dereferenced.
    if (!m_kernel)
        throw std::logic_error("The account servers are not wired to the kernel");
    return *m_kernel;
}

std::string AccountServers::password() const
{
    // Returns a copy made under the lock, since a handler may replace the password at the same
    // time.
    const std::lock_guard lock(m_mutex);
    return m_password;
}

AccountProfile AccountServers::profile() const
{
    const std::lock_guard lock(m_mutex);
    return m_profile;
}

ServiceSettings AccountServers::serviceSettings() const
{
    // Starts from the defaults and redirects the service addresses and hosts to the local peers,
    // which therefore must be running when this is called.
    ServiceSettings settings = ServiceSettings::defaults();
    settings.accountServiceURL = m_accounts.url();
    settings.productApiURL = m_accounts.url();
    settings.defaultRequestHost = "127.0.0.1";
    settings.defaultPushHost = "127.0.0.1";
    return settings;
}

SessionConfig AccountServers::sessionConfig() const
{
    // Without a kernel the caller gets a default-constructed configuration, not an error.
    return m_kernel ? m_kernel->config() : SessionConfig();
}

Endpoint AccountServers::protocolEndpoint() const
{
    return m_protocol->endpoint();
}

Endpoint AccountServers::pushEndpoint() const
{
    return Endpoint{"127.0.0.1", std::to_string(m_push.port())};
}

Object::ID AccountServers::documentID() const
{
    return kDocumentID;
}

Object::ID AccountServers::signatureFileID() const
{
    return kSignatureFileID;
}

void AccountServers::switchTokens(std::string sessionToken, std::string eventSessionToken)
{
    {
        // First ours: a "login" the refusals below bring on hands out the
        // new tokens.
        const std::lock_guard lock(m_mutex);
        // Copied here because the parameters are still needed below, where they are moved into the
        // peers. The lock ends before those calls, so m_mutex is not held while the peers are
        // told.
        m_sessionToken = sessionToken;
        m_eventSessionToken = eventSessionToken;
    }
    m_protocol->setSessionToken(std::move(sessionToken));
    m_push.setAcceptedToken(std::move(eventSessionToken));
}

std::string AccountServers::sessionToken() const
{
    const std::lock_guard lock(m_mutex);
    return m_sessionToken;
}

std::string AccountServers::eventSessionToken() const
{
    const std::lock_guard lock(m_mutex);
    return m_eventSessionToken;
}

std::vector<JsonActionPeer::Received> AccountServers::actions(const std::string& action) const
{
    std::vector<JsonActionPeer::Received> found;
    for (JsonActionPeer::Received& received : m_accounts.received()) {
        if (received.action == action)
            found.push_back(std::move(received));
    }
    return found;
}

std::size_t AccountServers::requestsOf(int type) const
{
    return requestsOfType(type).size();
}

std::vector<ProtocolPeer::Request> AccountServers::requestsOfType(int type) const
{
    std::vector<ProtocolPeer::Request> found;
    for (const ProtocolPeer::Received& received : m_protocol->received()) {
        // A request that could not be parsed has no dependable message type and is left out, so
        // the count from requestsOf() does not include it either.
        if (received.parsed && received.request.message_type() == type)
            found.push_back(received.request);
    }
    return found;
}

bool AccountServers::signedInAndIdle() const
{
    // Without a kernel nothing could ever become true, so this returns at once instead of polling.
    if (!m_kernel)
        return false;
    // Polls for up to ten seconds until the three conditions hold in one check. Being signed in is
    // not enough: critical tasks may still be running, or the event subscription may not stand
    // yet.
    return eventually(
        [] {
            const auto session = SessionImpl::getInstance();
            return session->state() == SessionImpl::SignedIn && !session->hasCriticalTasks() &&
                   ProtoEventer::getInstance()->isSubscribed();
        },
        10s);
}

} // namespace CQ::Test
