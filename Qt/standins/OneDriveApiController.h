#pragma once

#include "standins/StandInCloudClient.h"

#include <optional>

/// Stand-in until the OneDrive client replaces it: the real authorisation of
/// the base; the operations call back OperationNotImplementedError. Records
/// "onedrive grant" and "onedrive reset" in StandInLog.
class OneDriveApiController final : public StandInCloudClient
{
    Q_OBJECT

public:
    explicit OneDriveApiController(CloudServiceConfig config, QObject* parent = nullptr)
        : StandInCloudClient(QStringLiteral("onedrive"), std::move(config), parent)
    {}

    /// The process's client, made on first use from
    /// CloudServiceConfig::fromApplication(); never destroyed.
    [[nodiscard]] static OneDriveApiController* instance();
    static void resetInstanceForTest(std::optional<CloudServiceConfig> config = std::nullopt);
};
