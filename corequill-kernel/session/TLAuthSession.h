#pragma once

#include "foundation/Shareton.h"
#include "session/IAppInfoProvider.h"
#include "session/ServerInfo.h"
#include "session/UserInfo.h"
#include "storage/User.h"

#include <memory>
#include <string>

namespace CQ {

/// The account-service session as the application sees it: every operation
/// forwards to TLAuthSessionImpl (see there for results, threads and
/// secrets) and returns its result unchanged. After process exit has begun
/// the actions answer 1 and the copies are empty.
class TLAuthSession : public Shareton<TLAuthSession>
{
public:
    [[nodiscard]] static int login(const std::string& login, const std::string& password);
    static int logout();
    [[nodiscard]] static int requestLogin(const std::string& login, const std::string& password);
    [[nodiscard]] static int relogin();
    [[nodiscard]] static int registerUser(const std::string& login, const std::string& password,
                                          const std::string& firstName, const std::string& lastName,
                                          const std::string& company, bool receiveMarketing,
                                          bool acceptTerms);
    [[nodiscard]] static int remindPassword(const std::string& login);
    [[nodiscard]] static int changePassword(const std::string& currentPassword,
                                            const std::string& newPassword);
    [[nodiscard]] static int changeUserName(const std::string& firstName, const std::string& lastName,
                                            const std::string& company);
    static int reset();
    static void setAppInfoProvider(std::shared_ptr<IAppInfoProvider> provider);
    [[nodiscard]] static ServerInfo serverInfo();
    [[nodiscard]] static UserInfo userInfo();
    [[nodiscard]] static User user();

private:
    friend class Shareton<TLAuthSession>;
    TLAuthSession() = default;
};

} // namespace CQ
