// The account actions of TLAuthSessionImpl: registration, the password
// reminder, and the password and name changes.
//
// Each action is one exchange with the account service, verified like the
// sign-in, and never calls the kernel session. Only the password and name
// changes keep something of a 200 reply, and only while no reset() came
// during their exchange.

#include "foundation/OpenSsl.h"
#include "session/SessionImpl.h"
#include "session/TLAuthSessionImpl.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace CQ {

namespace {

/// A request body whose secret members are wiped when it goes, however the
/// exchange ended.
class Request
{
public:
    // Each secret put into the body must also be named in the list, or it stays in memory unwiped.
    Request(nlohmann::json body, std::vector<const char*> secrets)
        : m_body(std::move(body))
        , m_secrets(std::move(secrets))
    {}
    // Runs on a normal return and when the exchange throws. get_ref gives the string inside the
    // body, so the wipe hits the stored text and not a copy; names that are absent or not strings
    // are skipped.
    ~Request()
    {
        for (const char* name : m_secrets) {
            const auto member = m_body.find(name);
            if (member != m_body.end() && member->is_string())
                wipeSecret(member->get_ref<std::string&>());
        }
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    [[nodiscard]] const nlohmann::json& body() const { return m_body; }

private:
    nlohmann::json m_body;
    // Borrowed pointers, read again in the destructor: they must outlive the request, as string
    // literals do.
    std::vector<const char*> m_secrets;
};

// May throw, so the actions call it inside their try blocks, where a failure becomes result 1.
std::string serviceIdentifier()
{
    return SessionImpl::getInstance()->serviceSettings().serviceIdentifier;
}

} // namespace

int TLAuthSessionImpl::registerUser(const std::string& login, const std::string& password,
                                    const std::string& firstName, const std::string& lastName,
                                    const std::string& company, bool receiveMarketing, bool acceptTerms)
{
    try {
        const Snapshot s = snapshot();
        // Without a provider the action ends before anything is sent. The snapshot shares
        // ownership, so a provider replaced meanwhile stays alive while its texts are read below.
        if (!s.appInfo)
            return 1;
        // The marketing member is the inverse of the parameter: receiveMarketing true is sent as
        // false. The terms flag goes out unchanged.
        const Request request({{"action", "register_v2"},
                               {"login", login},
                               {"password", password},
                               {"firstname", firstName},
                               {"lastname", lastName},
                               {"company", company},
                               {"platform", s.appInfo->platform()},
                               {"platformversion", s.appInfo->platformVersion()},
                               {"appversion", s.appInfo->appVersion()},
                               {"service", serviceIdentifier()},
                               {"do_not_receive_marketing_emails", !receiveMarketing},
                               {"i_agree_terms_and_conditions", acceptTerms}},
                              {"password"});
        // Filled only on a 200 and then dropped; the caller gets just the code: 0 for 200, another
        // service code as it is, 1 when there is no readable answer.
        nlohmann::json reply;
        return exchange(request.body(), reply);
    } catch (...) {
        return 1;
    }
}

int TLAuthSessionImpl::remindPassword(const std::string& login)
{
    try {
        // Needs neither a session token nor a provider, so it also works while signed out; the
        // empty list means no member is wiped.
        const Request request({{"action", "recoveryaccountpasswordmailsend"},
                               {"login", login},
                               {"service", serviceIdentifier()}},
                              {});
        nlohmann::json reply;
        return exchange(request.body(), reply);
    } catch (...) {
        return 1;
    }
}

int TLAuthSessionImpl::changePassword(const std::string& currentPassword, const std::string& newPassword)
{
    try {
        // Token and generation are read under one lock, so the generation compared later belongs
        // to the token sent.
        const Snapshot s = snapshot();
        const Request request({{"action", "changeaccountpassword"},
                               {"password", currentPassword},
                               {"newpassword", newPassword},
                               {"session", s.sessionToken}},
                              {"password", "newpassword", "session"});
        nlohmann::json reply;
        // Runs without m_mutex, so a reset() can come in while the service is answering.
        const int result = exchange(request.body(), reply);
        if (result != 0)
            return result;
        // Copied before the lock, leaving only a swap to do under it.
        std::string replaced(newPassword);
        {
            const std::lock_guard lock(m_mutex);
            // With generation 4 in the snapshot, a reset() during the exchange makes it 5, and the
            // password it wiped is not filled in again. Otherwise the new one is saved, which
            // relogin() will send next.
            if (s.generation == m_generation)
                std::swap(m_savedPassword, replaced);
        }
        // Holds the old password after a swap, or the unused new one without it; either way it is
        // wiped.
        wipeSecret(replaced);
        // Also reached when the generation has moved on: the service did accept the change, only
        // the local copy was skipped.
        return 0;
    } catch (...) {
        return 1;
    }
}

int TLAuthSessionImpl::changeUserName(const std::string& firstName, const std::string& lastName,
                                      const std::string& company)
{
    try {
        const Snapshot s = snapshot();
        const Request request({{"action", "changeuserflname"},
                               {"firstname", firstName},
                               {"lastname", lastName},
                               {"company", company},
                               {"session", s.sessionToken}},
                              {"session"});
        nlohmann::json reply;
        const int result = exchange(request.body(), reply);
        if (result != 0)
            return result;
        std::string first(firstName), last(lastName), companyName(company);
        const std::lock_guard lock(m_mutex);
        // The three names change together under the lock, so userInfo() does not return a mix of
        // old and new. After a reset() meanwhile they are dropped, or the cleared profile would
        // show a name again.
        if (s.generation == m_generation) {
            m_userInfo.firstName = std::move(first);
            m_userInfo.lastName = std::move(last);
            m_userInfo.company = std::move(companyName);
        }
        return 0;
    } catch (...) {
        return 1;
    }
}

} // namespace CQ
