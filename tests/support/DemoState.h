#pragma once

#include "foundation/Object.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace CQ::Test {

/// Another development server holds the state folder's lock.
class DemoStateBusy : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The development server's state folder:
///   lock          0600, flock()ed for the server's lifetime, holds its PID
///   model.json    0600, the server model (DemoModel::toJson)
///   files/        0700, the encrypted file blobs, one 0600 file per id
///   ca.pem        0600, this run's root certificate
///   profile.json  0600, the default place of the profile
/// The folder is made 0700 with its missing parents; an existing one must be
/// a folder of ours (opened without following links) and is given 0700.
/// Every file is written to a 0600 temporary beside it, synced and renamed.
/// Thread-safety: const members any thread; writes from one thread at a time
/// (the model's: its mutex for the files, its write lock for the model).
class DemoState
{
public:
    /// $XDG_STATE_HOME (absolute) or $HOME/.local/state, + "/tolvenard-quill-devserver".
    [[nodiscard]] static std::string defaultFolder();

    /// Makes or checks `folder`, then takes the lock (DemoStateBusy when
    /// another server has it); with `reset`, removes model.json and files/
    /// after taking it. Throws std::runtime_error when the folder is refused
    /// or cannot be made.
    DemoState(const std::string& folder, bool reset);
    /// Releases the lock.
    ~DemoState();
    DemoState(const DemoState&) = delete;
    DemoState& operator=(const DemoState&) = delete;

    [[nodiscard]] const std::string& folder() const { return m_folder; }
    [[nodiscard]] std::string lockPath() const { return m_folder + "/lock"; }
    [[nodiscard]] std::string modelPath() const { return m_folder + "/model.json"; }
    [[nodiscard]] std::string caPath() const { return m_folder + "/ca.pem"; }
    [[nodiscard]] std::string defaultProfilePath() const { return m_folder + "/profile.json"; }

    /// The stored model; nullopt when there is none. Throws
    /// std::runtime_error when it cannot be read or is not JSON.
    [[nodiscard]] std::optional<nlohmann::json> loadModel() const;
    void saveModel(const nlohmann::json& model);
    /// Test seam: runs on the writing thread at each saveModel(), before
    /// anything is written. Set before a model uses the state.
    void setBeforeModelWrite(std::function<void()> hook) { m_beforeModelWrite = std::move(hook); }

    void saveFile(const Object::ID& file, const std::string& bytes);
    [[nodiscard]] std::optional<std::string> loadFile(const Object::ID& file) const;
    void removeFile(const Object::ID& file);
    /// Every file held, in no particular order.
    [[nodiscard]] std::vector<Object::ID> files() const;

    /// Writes `bytes` to `path` (any folder) as 0600: temporary, sync, rename.
    /// Throws std::runtime_error on failure.
    static void writePrivateFile(const std::string& path, const std::string& bytes);

private:
    std::string m_folder;
    int m_lock = -1;
    std::function<void()> m_beforeModelWrite;
};

} // namespace CQ::Test
