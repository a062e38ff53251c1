// quill-devserver [--state DIR] [--profile FILE] [--reset]
//
// Runs the remote services of Tolvenard Quill on 127.0.0.1 for development:
// the account service and product API, the protocol and push servers and the
// file storage, over TLS with a certificate authority made for this run,
// serving the accounts and documents kept in the state folder (default
// $XDG_STATE_HOME/tolvenard-quill-devserver, mode 0700, one server at a time).
// It writes the profile (0600) that tells a client where everything is,
// prints one ready line on standard output and runs until SIGINT or SIGTERM.
// --reset starts the state folder afresh (accounts, documents, files).
// Changes are written to the state folder behind their answers, at most five
// times a second, and all of them when the server stops on a signal; a
// server killed outright (SIGKILL) loses what it answered in its last fifth
// of a second. New accounts and password changes are written before their
// answer.
//
// CQ_DEVSERVER_FAULTS=SEED[,RATE][,MODE...] (unset: none) plays faults on
// that share of requests (default 0.05), chosen by the seed: 5xx answers,
// replies cut short, late answers, push streams closed, restarts on the same
// ports. What was injected is told on standard error when the server stops.
// Each MODE gives another answer where the protocol leaves it open:
// "creation-again-408" answers a repeated creation 408 (it exists already),
// "update-adds-removed" adds a participant taken off the document whom an
// update names, "priorities-by-invitation" numbers participants' priorities
// itself in order of invitation whatever the role, and keeps them through
// updates. A rate of 0 gives the modes without faults.

#include "support/DemoServer.h"
#include "support/DemoState.h"
#include "support/FaultPlan.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>

namespace {

constexpr int kUsage = 2;
constexpr int kStateRefused = 3;
constexpr int kNotStarted = 4;

struct Arguments
{
    std::string state;
    std::string profile;
    bool reset = false;
};

std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--reset") {
            arguments.reset = true;
        } else if ((argument == "--state" || argument == "--profile") && i + 1 < argc) {
            std::string& value = argument == "--state" ? arguments.state : arguments.profile;
            value = argv[++i];
            if (value.empty())
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return arguments;
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Arguments> arguments = parse(argc, argv);
    if (!arguments) {
        std::cerr << "usage: quill-devserver [--state DIR] [--profile FILE] [--reset]\n"
                     "       (CQ_DEVSERVER_FAULTS=SEED[,RATE][,MODE...] in the environment plays faults\n"
                     "        and answer modes: creation-again-408, update-adds-removed,\n"
                     "        priorities-by-invitation)\n";
        return kUsage;
    }
    std::shared_ptr<CQ::Test::FaultPlan> faults;
    if (const char* text = std::getenv("CQ_DEVSERVER_FAULTS"); text != nullptr && *text != '\0') {
        const auto options = CQ::Test::FaultPlan::parse(text);
        if (!options) {
            std::cerr
                << "quill-devserver: CQ_DEVSERVER_FAULTS is not SEED[,RATE][,MODE...] (a rate from 0 "
                   "to 1, modes creation-again-408, update-adds-removed and priorities-by-invitation)\n";
            return kUsage;
        }
        faults = std::make_shared<CQ::Test::FaultPlan>(*options);
        std::cerr << "quill-devserver: faults on, seed " << options->seed << ", rate " << options->rate;
        for (const CQ::Test::AnswerMode mode : options->answers)
            std::cerr << ", " << CQ::Test::FaultPlan::name(mode);
        std::cerr << "\n";
    }

    // Blocked before any peer starts a thread, so every thread inherits the
    // mask and only sigwait() below takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        std::cerr << "quill-devserver: cannot block the stop signals\n";
        return kNotStarted;
    }

    std::string folder;
    std::unique_ptr<CQ::Test::DemoServer> server;
    bool folderUsable = false;
    try {
        folder = arguments->state.empty() ? CQ::Test::DemoState::defaultFolder() : arguments->state;
        // The folder checked and its lock tried first, so a refused or busy
        // folder is told apart from a peer that does not start.
        {
            const CQ::Test::DemoState probe(folder, false);
        }
        folderUsable = true;
        CQ::Test::DemoServer::Options options;
        options.stateFolder = folder;
        options.reset = arguments->reset;
        options.wireKernel = false;
        options.faults = faults;
        server = std::make_unique<CQ::Test::DemoServer>(options);
    } catch (const CQ::Test::DemoStateBusy&) {
        std::cerr << "quill-devserver: another quill-devserver uses " << folder << "\n";
        return kStateRefused;
    } catch (const std::exception& error) {
        std::cerr << "quill-devserver: " << error.what() << "\n";
        return folderUsable ? kNotStarted : kStateRefused;
    }

    const std::string profile =
        arguments->profile.empty() ? server->state().defaultProfilePath() : arguments->profile;
    try {
        server->writeProfile(profile);
    } catch (const std::exception& error) {
        std::cerr << "quill-devserver: " << error.what() << "\n";
        return kNotStarted;
    }
    // The one line on standard output; the demo password is the only secret
    // in it.
    std::cout << CQ::Test::DemoServer::readyLine(profile) << std::endl;

    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    std::cerr << "quill-devserver: stopping on signal " << received << "\n";
    server.reset();
    if (faults)
        std::cerr << "quill-devserver: faults injected: " << faults->summary() << "\n";
    return 0;
}
