#pragma once

#include "standins/BaseCloudeController.h"

#include <utility>

/// Stand-in until the cloud issue replaces it: keeps the signatures the shell
/// calls and records each call in StandInLog under the name "onedrive".
class OneDriveApiController final : public BaseCloudeController
{
    Q_OBJECT

public:
    OneDriveApiController(QString clientId, QString clientKey, QObject* parent = nullptr)
        : BaseCloudeController(QStringLiteral("onedrive"), std::move(clientId), std::move(clientKey), parent)
    {}

    /// The process's one client, made on first use with the client
    /// identifier and key of TLSettings::instance(); never destroyed.
    [[nodiscard]] static OneDriveApiController* instance();
};
