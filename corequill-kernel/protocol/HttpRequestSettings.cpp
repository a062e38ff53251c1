#include "protocol/HttpRequestSettings.h"

namespace CQ {

std::string HttpRequestSettings::defaultApplicationKey()
{
    // The only place the key is written down.
    return "m0HriS0fEflEKc7zNXclLLxoeCR9pAG4vwj8uVcE";
}

} // namespace CQ
