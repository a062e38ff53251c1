#pragma once

#include "Cloud/CloudServiceConfig.h"

#include <optional>
#include <utility>

/// A client's process-wide instance: made on first use, from the test
/// configuration when one was set, else from the application's
/// configuration for the service; never destroyed outside tests.
template <typename Client>
struct CloudClientInstance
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
