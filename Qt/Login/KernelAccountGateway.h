#pragma once

#include "Login/AccountGateway.h"

/// AccountGateway over the kernel: CQ::Session (init, isLoggedIn),
/// CQ::TLAuthSession (login, registerUser, changeUserName, remindPassword,
/// changePassword, logout, reset, userInfo) and CQ::Contacts (updateContacts),
/// each result unchanged. Stateless; threads as AccountGateway says.
class KernelAccountGateway final : public AccountGateway
{
public:
    CQ::Result initSession(const CQ::SessionConfig& config) override;
    [[nodiscard]] int login(const std::string& email, const std::string& password) override;
    [[nodiscard]] int registerUser(const std::string& email, const std::string& password,
                                   const std::string& firstName, const std::string& lastName,
                                   const std::string& company, bool receiveMarketing,
                                   bool acceptTerms) override;
    [[nodiscard]] int changeUserName(const std::string& firstName, const std::string& lastName,
                                     const std::string& company) override;
    [[nodiscard]] int remindPassword(const std::string& email) override;
    [[nodiscard]] int changePassword(const std::string& currentPassword,
                                     const std::string& newPassword) override;
    int logout() override;
    int resetAccount() override;
    [[nodiscard]] bool updateContacts() override;
    [[nodiscard]] CQ::UserInfo userInfo() override;
    [[nodiscard]] bool isLoggedIn() override;
};
