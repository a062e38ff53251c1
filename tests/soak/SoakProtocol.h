#pragma once

// The line protocol between the soak run and its device processes, and the
// texts both sides use for the things they compare.

#include "records/DocumentParticipant.h"
#include "records/Rect.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace CQ::Soak {

/// The line a device writes to its log when its user is told that a change
/// of a document could not be delivered, followed by the document.
constexpr const char* kToldLine = "soak: the user is told of a failed change of document ";

/// The words of a command or reply line.
inline std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

/// One of `count` things chosen by the random number `word`; 0 when there
/// is nothing to choose from.
inline std::size_t pick(const std::string& word, std::size_t count)
{
    if (count == 0)
        return 0;
    return static_cast<std::size_t>(std::stoull(word) % count);
}

/// "u:<user>", "e:<e-mail>", or "" for nobody.
inline std::string participantText(const DocumentParticipant::ID& id)
{
    if (id.isNone())
        return {};
    if (id.kind == DocumentParticipant::ID::EmailKind)
        return "e:" + id.email;
    return "u:" + std::to_string(id.userID);
}

/// The rectangle to four places, as both sides print it.
inline std::string rectText(const Rect& rect)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.4f %.4f %.4f %.4f", rect.x, rect.y, rect.width, rect.height);
    return text;
}

/// Writes `line` and a newline to `fd`; false when the peer has gone.
inline bool writeLine(int fd, const std::string& line)
{
    const std::string out = line + "\n";
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t wrote = ::write(fd, out.data() + done, out.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace CQ::Soak
