#pragma once

#include "foundation/Broadcaster.h"
#include "foundation/Result.h"
#include "foundation/Shareton.h"

#include <memory>
#include <string>

namespace CQ {

/// The signed-in user's signature and initials images as the interface sees
/// them: every operation forwards to LegalsStorageImpl (see there for the
/// results and threads) and, but for hasSignature() and hasInitials(), waits
/// while the store's worker runs it. Listeners added here are registered with
/// the implementation's broadcaster and hear InitialsChanged and SignatureChanged
/// after each change, on the store's worker.
///
/// The implementation is reached at each call, so nothing of the store, its
/// worker thread included, exists before the first one. Once the store has
/// gone (process exit) the operations answer Busy and false, and listener
/// registration NotReady.
class LegalsStorage : public Shareton<LegalsStorage>, public Broadcaster
{
public:
    [[nodiscard]] Result addListener(const std::shared_ptr<Listener>& listener) override;
    [[nodiscard]] Result removeListener(const std::shared_ptr<Listener>& listener) override;

    [[nodiscard]] static bool hasSignature();
    [[nodiscard]] static bool hasInitials();
    [[nodiscard]] static Result getSignature(std::string& path);
    [[nodiscard]] static Result getInitials(std::string& path);
    [[nodiscard]] static Result getSignaturePreview(std::string& path);
    [[nodiscard]] static Result getInitialsPreview(std::string& path);
    [[nodiscard]] static Result setSignature(const std::string& imagePath, const std::string& previewPath);
    [[nodiscard]] static Result setInitials(const std::string& imagePath, const std::string& previewPath);
    [[nodiscard]] static Result removeSignature();
    [[nodiscard]] static Result removeInitials();

private:
    friend class Shareton<LegalsStorage>;
    LegalsStorage() = default;
};

} // namespace CQ
