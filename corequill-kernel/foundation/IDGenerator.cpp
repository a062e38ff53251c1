#include "foundation/IDGenerator.h"

#include "foundation/MurmurHash2.h"

#include <ctime>
#include <openssl/rand.h>
#include <random>

namespace CQ {
namespace {

std::int64_t systemSeconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// 16 bits from OpenSSL's generator. Two log-ins within the same second must
// still get different words, which a time-seeded C library generator does not
// give; std::random_device covers the unlikely failure of the OpenSSL source.
std::uint32_t random16()
{
    unsigned char bytes[2];
    if (RAND_bytes(bytes, sizeof bytes) == 1)
        return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8);
    std::random_device device;
    return device() & 0xffffu;
}

} // namespace

IDGenerator::IDGenerator(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(systemSeconds))
{}

void IDGenerator::seed(std::uint32_t userWord, std::string_view seedText)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    seedLocked(userWord, seedText);
}

void IDGenerator::seedLocked(std::uint32_t userWord, std::string_view seedText)
{
    const auto seconds = static_cast<std::uint32_t>(m_clock());
    m_counter = 0;
    m_timeRandom = (seconds << 16) | random16();
    m_deviceHash = murmurHash2(seedText.data(), seedText.size(), DeviceHashSeed);
    m_userWord = userWord;
    m_seeded = true;
}

Object::ID IDGenerator::generate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_seeded)
        seedLocked(0, {});
    Object::ID id(m_counter++, m_timeRandom, m_deviceHash, m_userWord);
    if (id.isZero())
        id = Object::ID(m_counter++, m_timeRandom, m_deviceHash, m_userWord);
    return id;
}

IDGenerator& IDGenerator::global()
{
    // Never destroyed: identifiers may still be made while other statics are
    // torn down at exit.
    static IDGenerator* const instance = new IDGenerator();
    return *instance;
}

} // namespace CQ
