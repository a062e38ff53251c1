#pragma once

#include "standins/BaseCloudeController.h"

#include <utility>

/// Stand-in until the cloud issue replaces it: keeps the signatures the shell
/// calls and records each call in StandInLog under the name "box".
class BoxApiController final : public BaseCloudeController
{
    Q_OBJECT

public:
    BoxApiController(QString clientId, QString clientKey, QObject* parent = nullptr)
        : BaseCloudeController(QStringLiteral("box"), std::move(clientId), std::move(clientKey), parent)
    {}

    /// The process's one client, made on first use with the client
    /// identifier and key of TLSettings::instance(); never destroyed.
    [[nodiscard]] static BoxApiController* instance();
};
