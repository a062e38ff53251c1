/*
 * Decides from a seed which requests to the development server fail and how, and records each
 * decision. Options come from the caller or from parse(), and the constructor brings rate and
 * stall length into range. decide() hashes seed, site, operation and a per-key request number,
 * then reads the fault, its kind and its length out of that hash, so operations share no random
 * state. The mutex guards the rate, request numbers, counts and history; the kind and operation
 * filters stay as constructed and are read without it.
 */
#include "support/FaultPlan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace CQ::Test {

namespace {

// splitmix64's finaliser: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t value)
{
    // Without this addition an input of 0 would pass through the steps below and come out as 0.
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// FNV-1a, written out so that a name hashes alike in every build.
std::uint64_t hashOf(const std::string& text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would change the hash between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// A number in [0, 1) from the top 53 bits.
double unit(std::uint64_t value)
{
    // The 53 bits left by the shift fit a double exactly, and the largest, 2^53 - 1, still gives a
    // result below 1.
    return static_cast<double>(value >> 11) * (1.0 / 9007199254740992.0);
}

// decide() picks by index from this list, so reordering it changes the kinds an existing seed
// gives.
std::vector<FaultKind> playableAt(FaultSite site)
{
    if (site == FaultSite::PushTick)
        return {FaultKind::ClosePush, FaultKind::Restart};
    return {FaultKind::ServerError, FaultKind::DropReply, FaultKind::Stall, FaultKind::Restart};
}

} // namespace

FaultPlan::FaultPlan(Options options)
    : m_options(std::move(options))
{
    // The negated test also turns NaN into 0, which `rate < 0` would let through.
    if (!(m_options.rate >= 0))
        m_options.rate = 0;
    if (m_options.rate > 1)
        m_options.rate = 1;
    // decide() casts this count to unsigned, where a negative one would become huge.
    if (m_options.maxStall < std::chrono::milliseconds(1))
        m_options.maxStall = std::chrono::milliseconds(1);
}

FaultPlan::FaultPlan(std::uint64_t seed, double rate)
    : FaultPlan(Options{seed, rate})
{}

std::optional<FaultPlan::Options> FaultPlan::parse(const std::string& text)
{
    std::vector<std::string> parts;
    // Empty text still yields one empty part, so parts.front() below exists.
    for (std::size_t begin = 0;;) {
        const std::size_t comma = text.find(',', begin);
        parts.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }
    Options options;
    const std::string& seedText = parts.front();
    const char* const seedEnd = seedText.data() + seedText.size();
    const auto [seedLast, seedError] = std::from_chars(seedText.data(), seedEnd, options.seed);
    if (seedText.empty() || seedError != std::errc() || seedLast != seedEnd)
        return std::nullopt;
    std::size_t next = 1;
    // The rate may be left out: in "7,update-adds-removed" the second part is a mode, so the rate
    // stays 0.05 and the loop below reads the mode. In "7," the empty second part is tried as a
    // rate and refused.
    if (next < parts.size() && !answerMode(parts[next])) {
        const std::string& rateText = parts[next++];
        const char* const rateEnd = rateText.data() + rateText.size();
        double rate = -1;
        const auto [rateLast, rateError] = std::from_chars(rateText.data(), rateEnd, rate);
        // from_chars also accepts "nan" and "inf"; the negated comparison refuses the first and
        // the upper bound the second.
        if (rateText.empty() || rateError != std::errc() || rateLast != rateEnd || !(rate >= 0) || rate > 1)
            return std::nullopt;
        options.rate = rate;
    }
    for (; next < parts.size(); ++next) {
        const auto mode = answerMode(parts[next]);
        if (!mode)
            return std::nullopt;
        options.answers.insert(*mode);
    }
    return options;
}

std::optional<FaultPlan::Fault> FaultPlan::decide(FaultSite site, const std::string& operation)
{
    const std::string key = std::string(name(site)) + ":" + operation;
    if (!m_options.operations.empty() && m_options.operations.count(key) == 0)
        return std::nullopt;
    std::vector<FaultKind> kinds;
    for (const FaultKind kind : playableAt(site)) {
        if (m_options.kinds.empty() || m_options.kinds.count(kind) != 0)
            kinds.push_back(kind);
    }
    if (kinds.empty())
        return std::nullopt;

    const std::lock_guard lock(m_mutex);
    // Counted before limit and rate are tested, so a request keeps its number, and with it its
    // draw, whatever setRate() did earlier. Requests filtered out above are not numbered.
    const std::uint64_t occurrence = ++m_occurrences[key];
    if (m_options.limit != 0 && m_history.size() >= m_options.limit)
        return std::nullopt;
    const std::uint64_t draw = mix(m_options.seed ^ mix(hashOf(key) ^ mix(occurrence)));
    // unit() stays below 1, so rate 1 fails every request that gets here and rate 0 none.
    if (!(unit(draw) < m_options.rate))
        return std::nullopt;
    Fault fault;
    // The draws that get here are the small ones, so kind and stall length each take a freshly
    // mixed value instead.
    const std::uint64_t pick = mix(draw);
    fault.kind = kinds[pick % kinds.size()];
    if (fault.kind == FaultKind::Stall) {
        const auto longest = static_cast<std::uint64_t>(m_options.maxStall.count());
        // With maxStall at 1500 ms this is 150, and the remainder modulo 1351 adds 0 to 1350,
        // giving 150 to 1500 ms inclusive.
        const std::uint64_t shortest = longest / 10;
        fault.stall = std::chrono::milliseconds(shortest + mix(pick) % (longest - shortest + 1));
    }
    ++m_counts[static_cast<std::size_t>(fault.kind)];
    m_history.push_back(Record{site, operation, occurrence, fault});
    return fault;
}

void FaultPlan::setRate(double rate)
{
    const std::lock_guard lock(m_mutex);
    m_options.rate = rate >= 0 ? std::min(rate, 1.0) : 0;
}

FaultPlan::Counts FaultPlan::injected() const
{
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

std::uint64_t FaultPlan::injected(FaultKind kind) const
{
    const std::lock_guard lock(m_mutex);
    return m_counts[static_cast<std::size_t>(kind)];
}

std::vector<FaultPlan::Record> FaultPlan::history() const
{
    const std::lock_guard lock(m_mutex);
    return m_history;
}

std::string FaultPlan::summary() const
{
    // Works on one copy taken under the lock, so the numbers all belong to the same moment.
    const Counts counts = injected();
    std::string text;
    for (std::size_t i = 0; i < kFaultKindCount; ++i) {
        if (!text.empty())
            text += ' ';
        text += name(static_cast<FaultKind>(i));
        text += '=';
        text += std::to_string(counts[i]);
    }
    return text;
}

const char* FaultPlan::name(FaultKind kind)
{
    switch (kind) {
    case FaultKind::ServerError:
        return "server-error";
    case FaultKind::DropReply:
        return "drop-reply";
    case FaultKind::Stall:
        return "stall";
    case FaultKind::ClosePush:
        return "close-push";
    case FaultKind::Restart:
        return "restart";
    }
    return "unknown";
}

// These texts start the keys decide() hashes and looks up in Options::operations; changing one
// changes the faults a seed gives at that site.
const char* FaultPlan::name(FaultSite site)
{
    switch (site) {
    case FaultSite::Account:
        return "account";
    case FaultSite::Protocol:
        return "protocol";
    case FaultSite::Storage:
        return "storage";
    case FaultSite::PushTick:
        return "push";
    }
    return "unknown";
}

const char* FaultPlan::name(AnswerMode mode)
{
    switch (mode) {
    case AnswerMode::RepeatedCreationPending:
        return "creation-again-408";
    case AnswerMode::UpdateAddsRemovedParticipant:
        return "update-adds-removed";
    case AnswerMode::InvitationOrderPriorities:
        return "priorities-by-invitation";
    }
    return "unknown";
}

std::optional<AnswerMode> FaultPlan::answerMode(const std::string& name)
{
    // Relies on the enum values running from 0 without gaps up to kAnswerModeCount.
    for (std::size_t i = 0; i < kAnswerModeCount; ++i) {
        const auto mode = static_cast<AnswerMode>(i);
        if (name == FaultPlan::name(mode))
            return mode;
    }
    return std::nullopt;
}

} // namespace CQ::Test
