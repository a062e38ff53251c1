#pragma once

#include <chrono>
#include <string>

namespace CQ {

/// Settings of the signed JSON client (`HttpRequest`). A default-constructed
/// value carries the application's own settings; tests and special builds
/// replace single fields.
struct HttpRequestSettings
{
    /// Key under which every request body is signed (HMAC-SHA1): 40 letters
    /// and digits. A secret: never log, print or store it.
    std::string applicationKey = defaultApplicationKey();

    /// Limit for a whole exchange, connecting and both directions included.
    std::chrono::milliseconds timeLimit{60000};

    /// The key built into the application.
    [[nodiscard]] static std::string defaultApplicationKey();
};

} // namespace CQ
