// The OneDrive and Box stand-ins' process-wide instances, over the
// application's cloud configuration (no service is configured until the
// settings or the server profile name a client identifier).
#include "standins/BoxApiController.h"
#include "standins/OneDriveApiController.h"

#include <utility>

namespace {

template <typename Client>
struct Instance
{
    Client* client = nullptr;
    std::optional<CloudServiceConfig> testConfig;

    Client* get(CloudService service)
    {
        if (!client)
            client = new Client(testConfig ? *testConfig : CloudServiceConfig::fromApplication(service));
        return client;
    }

    void reset(std::optional<CloudServiceConfig> config)
    {
        delete client;
        client = nullptr;
        testConfig = std::move(config);
    }
};

Instance<OneDriveApiController> s_oneDrive;
Instance<BoxApiController> s_box;

} // namespace

OneDriveApiController* OneDriveApiController::instance()
{
    return s_oneDrive.get(CloudService::OneDrive);
}

void OneDriveApiController::resetInstanceForTest(std::optional<CloudServiceConfig> config)
{
    s_oneDrive.reset(std::move(config));
}

BoxApiController* BoxApiController::instance()
{
    return s_box.get(CloudService::Box);
}

void BoxApiController::resetInstanceForTest(std::optional<CloudServiceConfig> config)
{
    s_box.reset(std::move(config));
}
