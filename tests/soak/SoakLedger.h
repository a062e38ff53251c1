#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace CQ::Soak {

/// How an operation handed to a device ended, as far as the run can know.
enum class Outcome
{
    /// The device answered that it did it.
    Done,
    /// It may or may not have happened: the device was killed while it ran,
    /// or it failed in a way that leaves open whether the server carried it
    /// out (an answer lost on the way back).
    Unknown,
};

/// What the devices did, per account and in the order the run handed the
/// operations out, for the check that nothing done went missing.
///
/// An operation done must be there at the end unless an operation that may
/// have undone it followed (done or of unknown outcome). An operation of
/// unknown outcome is expected neither way, and may explain any state it
/// could have left behind. A loss (verb "lose") is a queued upload whose
/// file the run deleted on every side: the field that showed it must show
/// its image missing at the end, unless another image may have replaced it.
class Ledger
{
public:
    /// One operation of `device` (of `account`): its verb and the words that
    /// name what it changed, as the device's "ok" reply gives them.
    void record(const std::string& device, std::int64_t account, Outcome outcome, const std::string& verb,
                const std::vector<std::string>& words);

    /// Losses recorded (verb "lose").
    [[nodiscard]] int lossCount() const { return m_losses; }

    /// Operations recorded with an unknown outcome.
    [[nodiscard]] int unknownCount() const { return m_unknown; }

    /// What `account` did that `snapshot` (a fresh device's load of the
    /// account from the server, named `deviceName`) lacks: one text each.
    [[nodiscard]] std::vector<std::string> missing(const std::string& deviceName, std::int64_t account,
                                                   const nlohmann::json& snapshot) const;

    /// What the losses of `device` (verb "lose": a queued upload whose file
    /// the run deleted on every side, words: document, field or "-", file)
    /// lack at the end: one text for each whose row the device's log does
    /// not show dropped (`dropped`: the files it names, each with whether
    /// the user was told of its document after that line) or whose user was
    /// not told. A document removed (done or perhaps), or one another
    /// account took this account's participant off, may have taken the row
    /// with it unsent.
    [[nodiscard]] std::vector<std::string> untold(const std::string& device,
                                                  const std::map<std::string, bool>& dropped) const;

    /// Every document `signer` finished (done) shows the signer's "sent"
    /// status in `authorView`, its author's fresh device, but for one another
    /// account's device took the signer off (done or perhaps).
    [[nodiscard]] std::vector<std::string> missingSignOffs(const std::string& deviceName,
                                                           const nlohmann::json& authorView,
                                                           std::int64_t signer) const;

private:
    struct Entry
    {
        int order = 0;
        std::string device;
        Outcome outcome = Outcome::Done;
        std::string verb;
        std::vector<std::string> words;

        [[nodiscard]] const std::string& word(std::size_t i) const;
    };

    std::map<std::int64_t, std::vector<Entry>> m_accounts;
    int m_order = 0;
    int m_unknown = 0;
    int m_losses = 0;
};

} // namespace CQ::Soak
