/*
 * Static entry points that pass each call on to the one TLAuthSessionImpl. Every method fetches it
 * through impl() and holds the shared pointer until the call has returned, so the object cannot go
 * halfway through. Nothing is stored here: locking, saved credentials and the handling of failures
 * belong to the implementation. Without one, a method falls back to a fixed answer.
 */
#include "session/TLAuthSession.h"

#include "session/TLAuthSessionImpl.h"

#include <memory>
#include <utility>

namespace CQ {

namespace {

// The implementation, or null once process exit has begun.
std::shared_ptr<TLAuthSessionImpl> impl() noexcept
{
    // impl() is noexcept, so an exception leaving it would end the process; caught here, it
    // becomes the null that each caller tests.
    try {
        return TLAuthSessionImpl::getInstance();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

int TLAuthSession::login(const std::string& login, const std::string& password)
{
    const auto session = impl();
    return session ? session->login(login, password) : 1;
}
int TLAuthSession::logout()
{
    const auto session = impl();
    return session ? session->logout() : 1;
}
// Unlike login(), this only stores what the reply hands out and starts no kernel session.
int TLAuthSession::requestLogin(const std::string& login, const std::string& password)
{
    const auto session = impl();
    return session ? session->requestLogin(login, password) : 1;
}
int TLAuthSession::relogin()
{
    const auto session = impl();
    return session ? session->relogin() : 1;
}
int TLAuthSession::registerUser(const std::string& login, const std::string& password,
                                const std::string& firstName, const std::string& lastName,
                                const std::string& company, bool receiveMarketing, bool acceptTerms)
{
    const auto session = impl();
    return session ? session->registerUser(login, password, firstName, lastName, company, receiveMarketing,
                                           acceptTerms)
                   : 1;
}
int TLAuthSession::remindPassword(const std::string& login)
{
    const auto session = impl();
    return session ? session->remindPassword(login) : 1;
}
int TLAuthSession::changePassword(const std::string& currentPassword, const std::string& newPassword)
{
    const auto session = impl();
    return session ? session->changePassword(currentPassword, newPassword) : 1;
}
int TLAuthSession::changeUserName(const std::string& firstName, const std::string& lastName,
                                  const std::string& company)
{
    const auto session = impl();
    return session ? session->changeUserName(firstName, lastName, company) : 1;
}
// Answers 0 without an implementation too, where the other int methods answer 1, so the result
// does not tell whether anything was cleared.
int TLAuthSession::reset()
{
    const auto session = impl();
    return session ? session->reset() : 0;
}
void TLAuthSession::setAppInfoProvider(std::shared_ptr<IAppInfoProvider> provider)
{
    if (const auto session = impl())
        session->setAppInfoProvider(std::move(provider));
}
ServerInfo TLAuthSession::serverInfo()
{
    // The copy is taken under the implementation's mutex; a later renewal or reset() does not
    // change it.
    const auto session = impl();
    return session ? session->serverInfo() : ServerInfo();
}
UserInfo TLAuthSession::userInfo()
{
    const auto session = impl();
    return session ? session->userInfo() : UserInfo();
}
User TLAuthSession::user()
{
    const auto session = impl();
    return session ? session->user() : User();
}

} // namespace CQ
