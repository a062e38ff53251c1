// The development server's cost of a change on a big model: a model of
// `events` stored events (about 1 MB of model.json at 4,000) is loaded, then
// one caller saves `changes` address-book updates one after the other, each
// appending an event, as a device pushing its rows does. Prints the time a
// change takes to be answered (median, 90th percentile, longest), the
// changes per second, and the time the model takes to go away with
// everything answered on disk.
//
// Usage: demo_model_save_bench [events, default 4000] [changes, default 200]

#include "BenchSupport.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ReplyStatus.h"
#include "protocol/ServerEventType.h"
#include "support/DemoModel.h"
#include "support/DemoState.h"
#include "support/FileStoragePeer.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using CQ::Bench::Clock;
using CQ::Test::DemoModel;
using CQ::Test::DemoState;
using CQ::Test::FileStoragePeer;
using CQ::Test::TempFolder;

// An address book of one contact, as a device sends it.
std::string contactsText(int index)
{
    return nlohmann::json::array({{{"email", "contact" + std::to_string(index) + "@example.test"},
                                   {"firstname", "Contact"},
                                   {"lastname", std::to_string(index)},
                                   {"company", "Bench Company of a fair length"},
                                   {"avatar", ""}}})
        .dump();
}

// The seeded model with `count` address-book events more in the demo
// account's log; returns the log's length.
std::size_t storeBigModel(const std::string& folder, int count)
{
    nlohmann::json model;
    {
        DemoState state(folder, true);
        FileStoragePeer storage;
        model = DemoModel(state, storage).toJson();
    }
    std::int64_t next = model.at("nextEventID").get<std::int64_t>();
    nlohmann::json& log = model["events"][std::to_string(DemoModel::DemoUserID)];
    for (int i = 0; i < count; ++i) {
        DemoModel::EventInfo event;
        event.set_event_id(next++);
        event.set_event_type(CQ::ServerEventType::ContactsSaved);
        CQ::idToProto(CQ::Object::ID(), *event.mutable_document_id());
        event.mutable_field()->set_string_data(contactsText(i));
        event.set_user_id(DemoModel::DemoUserID);
        event.set_device_id("bench-device");
        event.set_event_date(1700000000 + i);
        log.push_back(CQ::Crypto::toBase64(event.SerializeAsString(), true));
    }
    model["nextEventID"] = next;
    DemoState state(folder, false);
    state.saveModel(model);
    return log.size();
}

double millisecondsOf(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

int run(int events, int changes)
{
    const TempFolder temp;
    const std::string folder = temp / "state";
    const std::size_t logged = storeBigModel(folder, events);

    DemoState state(folder, false);
    FileStoragePeer storage;
    auto model = std::make_unique<DemoModel>(state, storage);
    const auto login = model->accountAction({{"action", "login"},
                                             {"login", DemoModel::DemoLogin},
                                             {"password", DemoModel::DemoPassword},
                                             {"deviceid", "bench-device"}});
    const std::string session = login.body.value("session", std::string());
    if (session.empty())
        throw std::runtime_error("the demo account does not sign in");

    std::vector<double> answered;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < changes; ++i) {
        corequill::CoreQuillRequest request;
        request.set_message_type(corequill::CQ_CONTACTS_UPDATE);
        request.set_session_id(session);
        request.mutable_contacts_update()->set_contacts(contactsText(events + i));
        const Clock::time_point asked = Clock::now();
        const DemoModel::ProtocolAnswer answer = model->protocolRequest(request);
        answered.push_back(millisecondsOf(Clock::now() - asked));
        if (answer.reply.error_code() != CQ::ReplyStatus::Ok)
            throw std::runtime_error("a change was refused");
    }
    const Clock::duration allAnswered = Clock::now() - start;
    const Clock::time_point closing = Clock::now();
    model.reset();
    const Clock::duration closed = Clock::now() - closing;

    const auto stored = state.loadModel();
    if (!stored || stored->at("events").at(std::to_string(DemoModel::DemoUserID)).size() != logged + changes)
        throw std::runtime_error("the stored model lacks answered changes");
    struct stat status = {};
    const double kibibytes = ::stat(state.modelPath().c_str(), &status) == 0 ? status.st_size / 1024.0 : 0;

    std::sort(answered.begin(), answered.end());
    const auto at = [&](double share) {
        return answered[std::min(answered.size() - 1, static_cast<std::size_t>(share * answered.size()))];
    };
    std::printf("model of %zu events (%.0f KiB stored), %d changes\n", logged + changes, kibibytes, changes);
    std::printf("answer: median %.2f ms, p90 %.2f ms, longest %.2f ms; %.1f changes/s\n", at(0.5), at(0.9),
                answered.back(), changes / std::chrono::duration<double>(allAnswered).count());
    std::printf("model gone with everything stored: %.1f ms\n", millisecondsOf(closed));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int events = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int changes = argc > 2 ? std::atoi(argv[2]) : 200;
    if (events < 0 || changes <= 0) {
        std::fprintf(stderr, "usage: demo_model_save_bench [events] [changes]\n");
        return 2;
    }
    try {
        return run(events, changes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "demo_model_save_bench: %s\n", error.what());
        return 1;
    }
}
