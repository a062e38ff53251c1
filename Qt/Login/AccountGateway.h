#pragma once

#include "foundation/Result.h"
#include "session/SessionConfig.h"
#include "session/UserInfo.h"

#include <string>

/// The kernel's account operations as the interface uses them: sign-in,
/// registration, names, password reminder and change, logout, the contact
/// update and the session's configuration. KernelAccountGateway forwards to
/// the kernel; tests hand in a fake, so the sign-in, logout and settings
/// controllers run without the account service.
///
/// Results are the account service's or the session's codes as the kernel
/// returns them (0 success). All but userInfo() and isLoggedIn() may block
/// for a network exchange: call them on a pool thread, never the GUI thread.
/// Any thread; texts are UTF-8; passwords are never logged.
class AccountGateway
{
public:
    virtual ~AccountGateway() = default;

    /// Hands the session its configuration (the user's data folder).
    virtual CQ::Result initSession(const CQ::SessionConfig& config) = 0;
    [[nodiscard]] virtual int login(const std::string& email, const std::string& password) = 0;
    [[nodiscard]] virtual int registerUser(const std::string& email, const std::string& password,
                                           const std::string& firstName, const std::string& lastName,
                                           const std::string& company, bool receiveMarketing,
                                           bool acceptTerms) = 0;
    [[nodiscard]] virtual int changeUserName(const std::string& firstName, const std::string& lastName,
                                             const std::string& company) = 0;
    [[nodiscard]] virtual int remindPassword(const std::string& email) = 0;
    [[nodiscard]] virtual int changePassword(const std::string& currentPassword,
                                             const std::string& newPassword) = 0;
    /// Signs the account and the session out.
    virtual int logout() = 0;
    /// Forgets the account's credentials, tokens and profile (no request).
    virtual int resetAccount() = 0;
    /// Fetches the address book; true when it was fetched.
    [[nodiscard]] virtual bool updateContacts() = 0;
    /// The signed-in account's profile (a copy; no I/O).
    [[nodiscard]] virtual CQ::UserInfo userInfo() = 0;
    /// Whether the session is signed in (no I/O).
    [[nodiscard]] virtual bool isLoggedIn() = 0;
};
