#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace CQ {

/// Generator of new object identifiers. Object::ID::generate() and
/// Object::ID::seedGenerator() use the process-wide instance; tests make
/// their own.
///
/// A generated identifier is (w0 = running number since the last seeding,
/// w1 = seeding time << 16 | 16 random bits, w2 = MurmurHash2 of the device
/// identifier, w3 = the signed-in user's word). Seeding and generation are
/// atomic with respect to each other.
class IDGenerator
{
public:
    /// Seconds of calendar time; replaceable so that tests control w1.
    using Clock = std::function<std::int64_t()>;

    /// Seed of the device hash (the 32-bit string hash this format has always used).
    static constexpr std::uint32_t DeviceHashSeed = 0xc70f6907u;

    explicit IDGenerator(Clock clock = {});

    /// Restarts the running number at 0 and replaces the time-random word,
    /// the device hash (of seedText's bytes) and the user word.
    void seed(std::uint32_t userWord, std::string_view seedText);

    /// The next identifier. An unseeded generator seeds itself first (user
    /// word 0, empty device text) so that identifiers made before the first
    /// log-in are neither zero nor the same in every run; the zero identifier
    /// is never returned.
    Object::ID generate();

    static IDGenerator& global();

private:
    void seedLocked(std::uint32_t userWord, std::string_view seedText);

    Clock m_clock;
    std::mutex m_mutex;
    bool m_seeded = false;
    std::uint32_t m_counter = 0;
    std::uint32_t m_timeRandom = 0;
    std::uint32_t m_deviceHash = 0;
    std::uint32_t m_userWord = 0;
};

} // namespace CQ
