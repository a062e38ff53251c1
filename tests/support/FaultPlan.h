#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace CQ::Test {

/// The failures a development server can play on purpose, each looking to
/// the client exactly like the real thing.
enum class FaultKind
{
    /// Decided before the operation: the server answers a 5xx in the peer's
    /// own form (account service: HTTP 500 {"response":500}; protocol: the
    /// envelope {message_type, error_code: 500}; file storage: HTTP 500 with
    /// a text body). The operation did NOT happen.
    ServerError,
    /// Decided after the operation: the answer is cut half-way through its
    /// body and the TCP connection closed without a TLS close (protocol:
    /// the frame header and half the body). The operation DID happen and its
    /// events were published; the client did not hear the answer.
    DropReply,
    /// The operation happens at once; its answer is sent after a bounded
    /// delay (`Options::maxStall` at most). The client hears it unless it
    /// gives up first, which then is the same case as DropReply.
    Stall,
    /// At a push stream tick: every open push stream is closed (TCP, no
    /// TLS close); clients subscribe again.
    ClosePush,
    /// The server goes away and comes back on the same ports with its model
    /// (DemoServer::restart(), run on the server's control thread). At a
    /// request it is decided before the operation: the connection is closed
    /// without an answer and the operation did NOT happen. At a push tick
    /// the restart simply follows.
    Restart,
};

inline constexpr std::size_t kFaultKindCount = 5;

/// Answers the protocol leaves open. By default the development server
/// gives one answer to each; a mode has it give another a server may give
/// as well, so that tests and the soak see the client converge with both.
enum class AnswerMode
{
    /// A creation (35, 41) of a document the caller already created is
    /// answered 408 (it exists already) instead of 200 with what the first
    /// creation answered.
    RepeatedCreationPending,
    /// A change of participants (65) naming someone taken off the document
    /// adds them again instead of answering that entry 404.
    UpdateAddsRemovedParticipant,
    /// The server numbers priorities itself, in order of invitation whatever
    /// the role (an observer invited first ranks 1, a signer after it 2):
    /// each participant it adds (64, or a 65 that adds) takes the next
    /// number, and a change of participants (65) leaves the priority it
    /// holds, whatever the client sends.
    InvitationOrderPriorities,
};

inline constexpr std::size_t kAnswerModeCount = 3;

/// Where the server asks the plan.
enum class FaultSite
{
    /// An account-service or product-API action; operation: the action name.
    Account,
    /// A protocol message; operation: the message type number ("33").
    Protocol,
    /// A file storage request; operation: the method ("GET", "PUT").
    Storage,
    /// A push stream tick (the heartbeat); operation: "tick".
    PushTick,
};

/// A seeded plan of faults for the development server.
///
/// The server asks decide() at every account action, protocol message, file
/// storage request and push stream tick; the plan answers whether to fail it
/// and how. The kinds a site can play: Account, Protocol and Storage:
/// ServerError, DropReply, Stall, Restart; PushTick: ClosePush, Restart.
///
/// Deterministic: the n-th request of one operation at one site gets the
/// same answer for the same seed, rate, kinds and operations, whatever
/// other operations came in between or on which thread; so the same seed
/// gives the same injected sequence for the same sequence of requests.
/// Thread-safe; decide() never blocks beyond a short lock.
///
///     auto plan = std::make_shared<FaultPlan>(7, 0.1); // seed, rate
///     DemoServer::Options options{folder.path()};
///     options.faults = plan;
///     ...
///     std::cout << plan->summary() << "\n";  // "server-error=3 drop-reply=1 ..."
class FaultPlan
{
public:
    struct Options
    {
        std::uint64_t seed = 1;
        /// The chance (0..1) that one asked operation fails.
        double rate = 0.05;
        /// The kinds to play; empty: every kind. A site picks among those of
        /// them it can play (evenly, by the seed).
        std::set<FaultKind> kinds = {};
        /// The operations to fail, as "<site>:<operation>" ("account:login",
        /// "protocol:33", "storage:PUT", "push:tick"); empty: every one.
        std::set<std::string> operations = {};
        /// The longest Stall; each stall lasts between a tenth of it and it.
        std::chrono::milliseconds maxStall = std::chrono::milliseconds(1500);
        /// At most this many faults in all; 0: no bound.
        std::uint64_t limit = 0;
        /// The answer modes on; empty: the server's own answers. They do
        /// not depend on the rate: a mode answers every request it covers.
        std::set<AnswerMode> answers = {};
    };

    /// One fault to play.
    struct Fault
    {
        FaultKind kind = FaultKind::ServerError;
        /// Stall only: how long the answer waits.
        std::chrono::milliseconds stall{0};
    };

    /// One injected fault, in the order decided.
    struct Record
    {
        FaultSite site = FaultSite::Account;
        std::string operation;
        /// 1 for the first request of that operation at that site.
        std::uint64_t occurrence = 0;
        Fault fault;

        friend bool operator==(const Record& a, const Record& b)
        {
            return a.site == b.site && a.operation == b.operation && a.occurrence == b.occurrence &&
                   a.fault.kind == b.fault.kind && a.fault.stall == b.fault.stall;
        }
    };

    /// Injected faults per kind, indexed by FaultKind.
    using Counts = std::array<std::uint64_t, kFaultKindCount>;

    explicit FaultPlan(Options options);
    FaultPlan(std::uint64_t seed, double rate);

    /// Reads the development server's switch "SEED[,RATE][,MODE...]" (a
    /// decimal seed, a rate from 0 to 1, default 0.05, then answer modes by
    /// name()); nullopt when it is not that.
    [[nodiscard]] static std::optional<Options> parse(const std::string& text);

    /// Whether the server gives `mode`'s answer.
    [[nodiscard]] bool answers(AnswerMode mode) const { return m_options.answers.count(mode) != 0; }

    /// Whether and how to fail this request; counts what it returns.
    [[nodiscard]] std::optional<Fault> decide(FaultSite site, const std::string& operation);

    /// Changes the rate from the next request on (a test turns faults on
    /// and off around one step); clamped to 0..1. options() is not read
    /// meanwhile.
    void setRate(double rate);

    [[nodiscard]] const Options& options() const { return m_options; }
    /// Faults injected so far, per kind.
    [[nodiscard]] Counts injected() const;
    [[nodiscard]] std::uint64_t injected(FaultKind kind) const;
    /// Every fault injected so far, in the order decided.
    [[nodiscard]] std::vector<Record> history() const;
    /// "server-error=N drop-reply=N stall=N close-push=N restart=N".
    [[nodiscard]] std::string summary() const;

    [[nodiscard]] static const char* name(FaultKind kind);
    [[nodiscard]] static const char* name(FaultSite site);
    /// "creation-again-408", "update-adds-removed", "priorities-by-invitation".
    [[nodiscard]] static const char* name(AnswerMode mode);
    /// The mode of that name(); nullopt for any other text.
    [[nodiscard]] static std::optional<AnswerMode> answerMode(const std::string& name);

private:
    Options m_options;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::uint64_t> m_occurrences;
    Counts m_counts{};
    std::vector<Record> m_history;
};

} // namespace CQ::Test
