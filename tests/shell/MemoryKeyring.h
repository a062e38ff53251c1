#pragma once

#include "Services/SecretStore.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <QCoreApplication>
#include <QThread>

namespace CQ::Test {

/// A keyring in memory that counts how it is reached: source() plays the
/// desktop's Secret Service for a settings store (every call of the source
/// is one probe of the session bus), and each lookup notes whether it ran
/// on the GUI thread. Outlives the settings made with it.
///
///     MemoryKeyring keyring;
///     TLSettings settings(file, keyring.source());
///     QCOMPARE(keyring.probes.load(), 0);
class MemoryKeyring
{
public:
    std::atomic<int> probes{0};
    std::atomic<int> lookups{0};
    std::atomic<int> guiThreadLookups{0};

    [[nodiscard]] SecretStoreSource source()
    {
        return [this]() -> std::unique_ptr<SecretStore> {
            ++probes;
            return std::make_unique<Store>(*this);
        };
    }

private:
    class Store final : public SecretStore
    {
    public:
        explicit Store(MemoryKeyring& keyring)
            : m_keyring(keyring)
        {}

        Status store(const std::string& account, const std::string& secret) override
        {
            std::lock_guard<std::mutex> lock(m_keyring.m_mutex);
            m_keyring.m_secrets = {{account, secret}};
            return Status::Ok;
        }

        Status lookup(const std::string& account, std::string& secret) override
        {
            ++m_keyring.lookups;
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                ++m_keyring.guiThreadLookups;
            std::lock_guard<std::mutex> lock(m_keyring.m_mutex);
            const auto found = m_keyring.m_secrets.find(account);
            secret = found == m_keyring.m_secrets.end() ? std::string() : found->second;
            return Status::Ok;
        }

        Status clear() override
        {
            std::lock_guard<std::mutex> lock(m_keyring.m_mutex);
            m_keyring.m_secrets.clear();
            return Status::Ok;
        }

    private:
        MemoryKeyring& m_keyring;
    };

    std::mutex m_mutex;
    std::map<std::string, std::string> m_secrets;
};

} // namespace CQ::Test
