#pragma once

#include "foundation/Shareton.h"
#include "session/IAppInfoProvider.h"
#include "session/ServerInfo.h"
#include "session/UserInfo.h"
#include "storage/User.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace CQ {

class TLSessionCredentialsProvider;

/// The account-service session: signs the user in to the account service
/// ("login"), keeps what the service handed out (the account's user and
/// keys, its profile, the protocol tokens and endpoints, and the login and
/// password for renewals), and runs the account actions (registration,
/// password reminder, password and name changes). Its credentials provider
/// is how the kernel session renews its tokens.
///
/// Results: 0 success; 1 no application provider, a failed transfer, an
/// empty body, or a reply that cannot be read (not a JSON object, "response"
/// absent or not an integer, a member missing or of the wrong type); any
/// other number is the service's "response", unchanged. login() adds the
/// kernel session's log-in and synchronisation results.
///
/// Replies are read whole into local values; the fields change only once
/// the whole reply was read, all together. Every request goes to the
/// configured account-service URL (SessionImpl::serviceSettings()) and the
/// server is verified against the session configuration's CA bundle.
///
/// Renewals: relogin() renews only this object's record; the kernel session
/// takes the tokens through the provider and keeps its endpoint lists. Only
/// login() hands the whole server information to the session.
///
/// Threads: the interface calls login(), logout() and the actions on its own
/// threads; renewals reach relogin() on any kernel thread inside the
/// session's server mutex. One mutex guards the fields: held for a copy or
/// an assignment only, never while a request is sent, the application's
/// provider is asked or the session is called. reset() starts a new
/// generation: an exchange begun before it keeps nothing of its reply.
///
/// Secrets (passwords, the saved password, tokens, the private key) are never
/// logged; the saved password is wiped when replaced and on reset().
class TLAuthSessionImpl : public Shareton<TLAuthSessionImpl>
{
public:
    ~TLAuthSessionImpl() override;

    // Signing in.

    /// The "login" action with the application provider's five values and
    /// the service identifier. On 200 with a readable reply: the user, the
    /// profile and the server information (the reply's "rpcserver", else
    /// the default request host, as the one request endpoint; the default
    /// push host as the one push endpoint; both tokens) are replaced, and
    /// the login and password saved; 0. The session is not touched.
    [[nodiscard]] int requestLogin(const std::string& login, const std::string& password);
    /// The interface's sign-in. While the kernel session is logging out: 5;
    /// while it is signed in: 8 for the saved login, else 6; nothing sent.
    /// Otherwise installs the provider on the session, requestLogin() (its
    /// failure is returned), hands the server information to the session,
    /// Session::logIn() with the account's user and `password`: a failure is
    /// returned after reset(), with the provider removed from the session
    /// and the session's server information emptied. Then
    /// Session::startSync()'s result.
    [[nodiscard]] int login(const std::string& login, const std::string& password);
    /// requestLogin() with the saved login and password (empty ones too).
    [[nodiscard]] int relogin();
    /// reset(), Session::stopSync(), then Session::logout()'s result (5 when
    /// not signed in). Not on a pump or pass thread.
    int logout();
    /// Empties the saved login and password (wiped), the user, both tokens
    /// and endpoint lists and the profile's texts; `autoRegistered` and the
    /// application provider stay. 0.
    int reset();
    /// Stores the application's provider (empty: none).
    void setAppInfoProvider(std::shared_ptr<IAppInfoProvider> provider);

    /// Copies of the fields.
    [[nodiscard]] ServerInfo serverInfo() const;
    [[nodiscard]] UserInfo userInfo() const;
    [[nodiscard]] User user() const;
    /// The provider login() installs on the session.
    [[nodiscard]] std::shared_ptr<TLSessionCredentialsProvider> credentialsProvider() const
    {
        return m_credentials;
    }

    // Account actions (TLAuthSessionActions.cpp). None signs anybody in.

    /// "register_v2": login, password, names, the provider's platform,
    /// platform version and client version, the service identifier,
    /// "do_not_receive_marketing_emails" (the negation of
    /// `receiveMarketing`) and "i_agree_terms_and_conditions" as JSON
    /// booleans. 1 without an application provider, nothing sent.
    [[nodiscard]] int registerUser(const std::string& login, const std::string& password,
                                   const std::string& firstName, const std::string& lastName,
                                   const std::string& company, bool receiveMarketing, bool acceptTerms);
    /// "recoveryaccountpasswordmailsend": login and the service identifier.
    [[nodiscard]] int remindPassword(const std::string& login);
    /// "changeaccountpassword" with the held session token; on 0 the saved
    /// password becomes `newPassword`, so the next renewal signs in with it.
    [[nodiscard]] int changePassword(const std::string& currentPassword, const std::string& newPassword);
    /// "changeuserflname" with the held session token; on 0 the profile's
    /// three texts become the given ones.
    [[nodiscard]] int changeUserName(const std::string& firstName, const std::string& lastName,
                                     const std::string& company);

    // For tests.

    /// Back to the freshly made state: reset(), then `autoRegistered` false
    /// and no application provider.
    void resetForTests();

private:
    friend class Shareton<TLAuthSessionImpl>;
    TLAuthSessionImpl();

    /// What an exchange starts from, copied under the mutex; the token copy
    /// is wiped when it goes.
    struct Snapshot
    {
        std::shared_ptr<IAppInfoProvider> appInfo;
        std::uint64_t generation = 0;
        std::string sessionToken;

        ~Snapshot();
    };
    [[nodiscard]] Snapshot snapshot() const;

    /// Sends `request` to the account service (signed, verified against the
    /// configured CA bundle) and reads the reply: 0 with `reply` the whole
    /// object when "response" is 200; 1 for a failed transfer, an empty body,
    /// or a body that is not an object with an integer "response" in 32-bit
    /// range; otherwise that number. Takes no lock of this object; never
    /// throws but std::bad_alloc.
    [[nodiscard]] static int exchange(const nlohmann::json& request, nlohmann::json& reply);

    mutable std::mutex m_mutex;
    std::shared_ptr<IAppInfoProvider> m_appInfo;
    std::string m_savedLogin;
    std::string m_savedPassword;
    User m_user;
    const std::shared_ptr<TLSessionCredentialsProvider> m_credentials;
    ServerInfo m_serverInfo;
    UserInfo m_userInfo;
    // reset() calls so far; an exchange stores its reply only while the
    // value it started with is still current.
    std::uint64_t m_generation = 0;
};

} // namespace CQ
