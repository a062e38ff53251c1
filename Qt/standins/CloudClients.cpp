// The OneDrive and Box stand-ins' process-wide instances, over the
// application's cloud configuration (no service is configured until the
// settings or the server profile name a client identifier).
#include "Cloud/CloudClientInstance.h"
#include "standins/BoxApiController.h"
#include "standins/OneDriveApiController.h"

#include <utility>

namespace {

CloudClientInstance<OneDriveApiController> s_oneDrive;
CloudClientInstance<BoxApiController> s_box;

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
