// The three cloud clients' process-wide instances, over the client
// identifiers and keys of the settings (empty by default: no service is
// configured until the settings name one).
#include "Shell/SettingsKeys.h"
#include "Shell/TLSettings.h"
#include "standins/BoxApiController.h"
#include "standins/GoogleDriveApiController.h"
#include "standins/OneDriveApiController.h"

namespace {

QString setting(const char* key)
{
    return TLSettings::instance().stringValue(QString::fromUtf8(key));
}

} // namespace

GoogleDriveApiController* GoogleDriveApiController::instance()
{
    static auto* client = new GoogleDriveApiController(setting(SettingsKeys::GoogleClientId),
                                                       setting(SettingsKeys::GoogleClientKey));
    return client;
}

OneDriveApiController* OneDriveApiController::instance()
{
    static auto* client = new OneDriveApiController(setting(SettingsKeys::OneDriveClientId),
                                                    setting(SettingsKeys::OneDriveClientKey));
    return client;
}

BoxApiController* BoxApiController::instance()
{
    static auto* client =
        new BoxApiController(setting(SettingsKeys::BoxClientId), setting(SettingsKeys::BoxClientKey));
    return client;
}
