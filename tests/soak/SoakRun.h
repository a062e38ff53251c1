#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CQ::Soak {

/// What one soak run does.
struct RunOptions
{
    /// Operations handed to the devices.
    int ops = 150;
    /// Device processes killed (SIGKILL) and restarted along the way.
    int kills = 4;
    std::uint64_t seed = 1;
    /// Faults of the server's fault plan while the operations run.
    bool faults = true;
    /// The chance that one server operation fails while faults are on.
    double faultRate = 0.05;
    /// The fault kinds to play, by FaultPlan::name(); empty: every kind.
    std::vector<std::string> faultKinds;
    /// The development server's answer modes (FaultPlan::name() of each, or
    /// "all"), on for the whole run.
    std::vector<std::string> answerModes;
    /// Stretches in which one device loses the server (its requests refused
    /// or stalled, its push stream cut) while it keeps working and queues
    /// its changes, then comes back under the usual faults and kills.
    int offline = 0;
    /// In each offline stretch, one or two queued uploads of a document's
    /// file lose their file on every side (the device's store, the server's
    /// and any device's copy) before the device has the server again: rows
    /// that can never be delivered.
    bool undeliverable = true;
    /// Times a device of the demo account renames a document and quits
    /// while the server's answer is slow (the server carried the rename
    /// out; the stop gives up on the answer), the account's other device
    /// renames the same document meanwhile, and the first comes back: every
    /// device must end with the other device's later name (unless a later
    /// acknowledged rename replaced it).
    int slowQuits = 2;
    /// Keep the run's folders (server state, devices' data and logs).
    bool keep = false;
    /// Print every operation and its reply.
    bool verbose = false;
    /// This program, re-executed for each device.
    std::string program;
    /// The PDF new documents are made from.
    std::string pdf;
};

/// Runs the soak: the server in this process, three devices (two of the
/// demo account, one of the signer account) in processes of their own, the
/// seeded operations with faults and kills, a hands-off stretch after which
/// every device must show by itself what the server holds (what it does
/// not is "not live"), a quiet pass, and the comparison. Prints the figures
/// and every difference; 0 when there is none, 1 otherwise.
int runSoak(const RunOptions& options);

} // namespace CQ::Soak
