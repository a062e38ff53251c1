#include "export/HighlightColor.h"

#include <algorithm>

namespace CQ {

namespace {

// Grey of an owner without a participant record.
constexpr int UnknownOwnerGrey = 104;

// Three quarters of the way towards white, rounded down.
int lighten(int byte) noexcept
{
    return byte + (255 - byte) * 3 / 4;
}

} // namespace

Cmyk highlightColor(const DocumentParticipant::ID& owner, const DocumentParticipantManagerData& participants)
{
    if (owner == participants.author.id)
        return {64 / 255.0, 25 / 255.0, 0, 0};

    int red = UnknownOwnerGrey;
    int green = UnknownOwnerGrey;
    int blue = UnknownOwnerGrey;
    const auto& list = participants.participants;
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const DocumentParticipant& p) { return p.id == owner; });
    if (found != list.end()) {
        red = found->color.red;
        green = found->color.green;
        blue = found->color.blue;
    }

    const double r = lighten(red) / 255.0;
    const double g = lighten(green) / 255.0;
    const double b = lighten(blue) / 255.0;
    // Each lightened byte is at least 191, so 1 - K never drops below 191/255.
    const double black = 1 - std::max({r, g, b});
    const double rest = 1 - black;
    return {(1 - r - black) / rest, (1 - g - black) / rest, (1 - b - black) / rest, black};
}

} // namespace CQ
