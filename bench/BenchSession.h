#pragma once

// The kernel's session on a folder of the benchmark's own: a fresh folder
// under a base whose "data" is the session's data folder, its databases
// opened under a key. Kernel benchmarks only (BenchSupport.h stays kernel-free).

#include "session/SessionConfig.h"
#include "session/SessionImpl.h"
#include "storage/Storage.h"
#include "support/KernelSessionFixture.h"
#include "support/TempFolder.h"

#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace CQ::Bench {

/// Made: the folder under `base`, the session pointed at its "data" folder
/// with `key`, and the storage opened. Gone: the storage closed, the session
/// back on the fixture's own configuration, the folder removed. Declare it
/// before the members that hold kernel objects, so they go first; what must
/// go before the storage closes and is not a member (a manager's reset()) goes
/// in the owner's destructor. Throws std::runtime_error when a folder cannot
/// be made. `kernel` is borrowed and outlives it.
class BenchSession
{
public:
    BenchSession(CQ::Test::KernelSessionFixture& kernel, const std::string& base, std::string key)
        : m_kernel(kernel)
        , m_folder(base)
        , m_key(std::move(key))
    {
        if (!m_folder.valid())
            throw std::runtime_error("can't make a folder under " + base);
        m_data = m_folder / "data";
        if (::mkdir(m_data.c_str(), 0700) != 0)
            throw std::runtime_error("can't make " + m_data);
        CQ::SessionConfig config = kernel.config();
        config.dataFolder = m_data;
        config.storageKey = m_key;
        (void)CQ::SessionImpl::getInstance()->init(config);
        kernel.openStorage(m_key);
    }

    ~BenchSession()
    {
        CQ::Storage::getInstance()->close();
        (void)CQ::SessionImpl::getInstance()->init(m_kernel.config());
    }

    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    /// The fresh folder.
    [[nodiscard]] const std::string& folder() const { return m_folder.path(); }
    /// The session's data folder inside it.
    [[nodiscard]] const std::string& data() const { return m_data; }
    [[nodiscard]] const std::string& key() const { return m_key; }

private:
    CQ::Test::KernelSessionFixture& m_kernel;
    CQ::Test::TempFolder m_folder;
    std::string m_key;
    std::string m_data;
};

} // namespace CQ::Bench
