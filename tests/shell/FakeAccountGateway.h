#pragma once

#include "Login/AccountGateway.h"
#include "support/TestTime.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace CQ::Test {

/// An AccountGateway that answers from scripted results, records every call
/// in order and can hold chosen operations until released, so a test can
/// catch a controller while a task is inside the kernel.
///
///     FakeAccountGateway fake;
///     fake.block(FakeAccountGateway::Login);
///     controller.startLogin("a@x.test", "secret1");
///     QVERIFY(fake.waitUntilEntered(FakeAccountGateway::Login));
///     controller.startLogin("b@x.test", "secret2");   // refused: busy
///     fake.release();
///
/// Thread-safe: the controller's tasks call it on pool threads.
class FakeAccountGateway final : public AccountGateway
{
public:
    enum Operation
    {
        InitSession,
        Login,
        RegisterUser,
        ChangeUserName,
        RemindPassword,
        ChangePassword,
        Logout,
        ResetAccount,
        UpdateContacts
    };

    struct Call
    {
        Operation operation;
        /// The texts passed, in order (passwords included: test data only).
        std::vector<std::string> arguments;
    };

    // Scripted answers (set before the call).
    int loginResult = 0;
    int registerResult = 0;
    int changeUserNameResult = 0;
    int remindResult = 0;
    int changePasswordResult = 0;
    int logoutResult = 0;
    bool contactsResult = true;
    CQ::UserInfo profile{"Ann", "Lee", "", "a@x.test", "", false};
    bool loggedIn = false;
    /// A successful login sets loggedIn, a logout clears it.
    bool trackLogin = true;

    /// Calls of `operation` wait in the gateway until release().
    void block(Operation operation)
    {
        const std::lock_guard lock(m_mutex);
        m_blocked.insert(operation);
    }
    /// Lets every waiting and later call through.
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_blocked.clear();
        }
        m_change.notify_all();
    }
    /// True once a call of `operation` is waiting (or has passed), within `timeout`.
    [[nodiscard]] bool waitUntilEntered(Operation operation,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_change.wait_for(lock, CQ::Test::scaled(timeout),
                                 [&] { return m_entered.count(operation) != 0; });
    }
    [[nodiscard]] std::vector<Call> calls() const
    {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }
    [[nodiscard]] std::vector<CQ::SessionConfig> configs() const
    {
        const std::lock_guard lock(m_mutex);
        return m_configs;
    }
    [[nodiscard]] int count(Operation operation) const
    {
        const std::lock_guard lock(m_mutex);
        int n = 0;
        for (const Call& call : m_calls)
            n += call.operation == operation ? 1 : 0;
        return n;
    }

    CQ::Result initSession(const CQ::SessionConfig& config) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_configs.push_back(config);
        }
        enter(InitSession, {config.dataFolder});
        return CQ::Result::Ok;
    }
    int login(const std::string& email, const std::string& password) override
    {
        enter(Login, {email, password});
        const std::lock_guard lock(m_mutex);
        if (loginResult == 0 && trackLogin)
            loggedIn = true;
        return loginResult;
    }
    int registerUser(const std::string& email, const std::string& password, const std::string& firstName,
                     const std::string& lastName, const std::string& company, bool receiveMarketing,
                     bool acceptTerms) override
    {
        enter(RegisterUser, {email, password, firstName, lastName, company, receiveMarketing ? "1" : "0",
                             acceptTerms ? "1" : "0"});
        return registerResult;
    }
    int changeUserName(const std::string& firstName, const std::string& lastName,
                       const std::string& company) override
    {
        enter(ChangeUserName, {firstName, lastName, company});
        return changeUserNameResult;
    }
    int remindPassword(const std::string& email) override
    {
        enter(RemindPassword, {email});
        return remindResult;
    }
    int changePassword(const std::string& currentPassword, const std::string& newPassword) override
    {
        enter(ChangePassword, {currentPassword, newPassword});
        return changePasswordResult;
    }
    int logout() override
    {
        enter(Logout, {});
        const std::lock_guard lock(m_mutex);
        if (logoutResult == 0)
            loggedIn = false;
        return logoutResult;
    }
    int resetAccount() override
    {
        enter(ResetAccount, {});
        return 0;
    }
    bool updateContacts() override
    {
        enter(UpdateContacts, {});
        return contactsResult;
    }
    CQ::UserInfo userInfo() override
    {
        const std::lock_guard lock(m_mutex);
        return profile;
    }
    bool isLoggedIn() override
    {
        const std::lock_guard lock(m_mutex);
        return loggedIn;
    }

private:
    void enter(Operation operation, std::vector<std::string> arguments)
    {
        std::unique_lock lock(m_mutex);
        m_calls.push_back({operation, std::move(arguments)});
        m_entered.insert(operation);
        m_change.notify_all();
        m_change.wait(lock, [&] { return m_blocked.count(operation) == 0; });
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_change;
    std::set<Operation> m_blocked;
    std::set<Operation> m_entered;
    std::vector<Call> m_calls;
    std::vector<CQ::SessionConfig> m_configs;
};

} // namespace CQ::Test
