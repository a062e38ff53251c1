#pragma once

#include "standins/StandInCloudClient.h"

#include <optional>

/// Stand-in until the Box client replaces it: the real authorisation of the
/// base; the operations call back OperationNotImplementedError. Records
/// "box grant" and "box reset" in StandInLog.
class BoxApiController final : public StandInCloudClient
{
    Q_OBJECT

public:
    explicit BoxApiController(CloudServiceConfig config, QObject* parent = nullptr)
        : StandInCloudClient(QStringLiteral("box"), std::move(config), parent)
    {}

    /// The process's client, made on first use from
    /// CloudServiceConfig::fromApplication(); never destroyed.
    [[nodiscard]] static BoxApiController* instance();
    static void resetInstanceForTest(std::optional<CloudServiceConfig> config = std::nullopt);
};
