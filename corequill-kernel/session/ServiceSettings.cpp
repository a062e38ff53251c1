#include "session/ServiceSettings.h"

namespace CQ {

ServiceSettings ServiceSettings::defaults()
{
    ServiceSettings settings;
    settings.accountServiceURL = "https://id.tolvenard.com/api/v1";
    settings.productApiURL = "https://api.tolvenard.com/api/v1";
    settings.defaultRequestHost = "rpc.tolvenard.com";
    settings.defaultPushHost = "push.tolvenard.com";
    settings.serviceIdentifier = "com.tolvenard.quill";
    // Signs unique tokens; different from the JSON client's key.
    settings.uniqueTokenKey = "va3wtYDEs0yurUUqUrV1NCrdVkQ17aVZgB98T30oTVCNx";
    return settings;
}

} // namespace CQ
