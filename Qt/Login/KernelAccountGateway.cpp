/*
 * Passes account operations straight on to the kernel: each method forwards to one kernel function
 * and returns what it got, so a result such as 303 reaches SignInController::resultText()
 * unaltered. Nothing is checked, cached or locked on the way; empty texts go through as they are,
 * and a call takes as long as the kernel's own.
 */
#include "Login/KernelAccountGateway.h"

#include "session/Contacts.h"
#include "session/Session.h"
#include "session/TLAuthSession.h"

// SignInController::loginToAccount() gets here before login(), unless a session is already signed
// in, so that the log-in finds the user's folders set.
CQ::Result KernelAccountGateway::initSession(const CQ::SessionConfig& config)
{
    return CQ::Session::init(config);
}

int KernelAccountGateway::login(const std::string& email, const std::string& password)
{
    return CQ::TLAuthSession::login(email, password);
}

int KernelAccountGateway::registerUser(const std::string& email, const std::string& password,
                                       const std::string& firstName, const std::string& lastName,
                                       const std::string& company, bool receiveMarketing, bool acceptTerms)
{
    return CQ::TLAuthSession::registerUser(email, password, firstName, lastName, company, receiveMarketing,
                                           acceptTerms);
}

int KernelAccountGateway::changeUserName(const std::string& firstName, const std::string& lastName,
                                         const std::string& company)
{
    return CQ::TLAuthSession::changeUserName(firstName, lastName, company);
}

int KernelAccountGateway::remindPassword(const std::string& email)
{
    return CQ::TLAuthSession::remindPassword(email);
}

int KernelAccountGateway::changePassword(const std::string& currentPassword, const std::string& newPassword)
{
    return CQ::TLAuthSession::changePassword(currentPassword, newPassword);
}

int KernelAccountGateway::logout()
{
    return CQ::TLAuthSession::logout();
}

// SignInController::login() calls this, not logout(), after a failed automatic sign-in.
int KernelAccountGateway::resetAccount()
{
    return CQ::TLAuthSession::reset();
}

bool KernelAccountGateway::updateContacts()
{
    return CQ::Contacts::getInstance()->updateContacts();
}

CQ::UserInfo KernelAccountGateway::userInfo()
{
    return CQ::TLAuthSession::userInfo();
}

bool KernelAccountGateway::isLoggedIn()
{
    return CQ::Session::isLoggedIn();
}
