// The convergence soak: devices of two accounts working against the
// development server while it injects faults and devices are killed, then
// left alone until each shows by itself what the server holds, then
// compared once everything has settled.
//
//   quill-soak [--ops N] [--kills N] [--seed N] [--fault-rate R] [--fault-kinds K,K...]
//              [--no-faults] [--answer-modes M,M...] [--offline N] [--no-undeliverable]
//              [--slow-quits N] [--keep] [--verbose]
//
// K: server-error, drop-reply, stall, close-push, restart (all by default).
// M: creation-again-408, update-adds-removed, priorities-by-invitation, or all.
// --offline N: N stretches in which a device loses the server (see usage()).
//
// The same program is each device (its first argument --device, started by
// the run itself):
//
//   quill-soak --device --profile FILE --login L --password P --data DIR
//              (--device-id ID | --settings RECORD) --pdf FILE
//
// RECORD: the application's settings record of the device's user profile,
// whose identifier the device takes.
#include "soak/SoakDevice.h"
#include "soak/SoakRun.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

#include <QCoreApplication>

namespace {

int usage()
{
    std::fputs("usage: quill-soak [--ops N] [--kills N] [--seed N] [--fault-rate R]\n"
               "                  [--fault-kinds K,K...] [--no-faults] [--answer-modes M,M...]\n"
               "                  [--offline N] [--no-undeliverable] [--slow-quits N] [--keep]\n"
               "                  [--verbose]\n"
               "  --ops N          operations handed to the devices (150)\n"
               "  --kills N        devices killed (SIGKILL) and restarted along the way (4)\n"
               "  --seed N         the seed of the operations, kills and faults (1)\n"
               "  --fault-rate R   the chance that one server operation fails (0.05)\n"
               "  --fault-kinds K  the faults played: server-error, drop-reply, stall,\n"
               "                   close-push, restart (all)\n"
               "  --no-faults      no faults (kills still land)\n"
               "  --answer-modes M the development server's answers where the protocol\n"
               "                   leaves them open, for the whole run: creation-again-408\n"
               "                   (a creation sent again answered 408), update-adds-removed\n"
               "                   (an update naming a participant taken off adds them),\n"
               "                   priorities-by-invitation (the server numbers priorities\n"
               "                   in order of invitation, whatever the role), all\n"
               "  --offline N      N stretches of 300-500 operations in which one device\n"
               "                   loses the server (its requests refused, or held and\n"
               "                   then cut, its push stream cut) while it works on and\n"
               "                   gets half the operations; kills go to the other devices\n"
               "                   meanwhile, and the first kill after it lands on it; in\n"
               "                   each, one or two of its queued uploads lose their file\n"
               "                   on every side, so that their rows can never be delivered\n"
               "  --no-undeliverable  no uploads lose their file in the offline stretches\n"
               "  --slow-quits N   N times a device renames a document and quits while the\n"
               "                   answer is slow, the other device of its account renames\n"
               "                   it meanwhile, and the first comes back: every device must\n"
               "                   end with the later name (2)\n"
               "  --keep           keep the run's folders (server, devices, logs)\n"
               "  --verbose        print every operation and its answer\n",
               stderr);
    return 2;
}

// A test document: ctest names the data folder; a binary run by hand finds
// it from this file's place.
std::string dataPath(const std::string& name)
{
    if (const char* folder = std::getenv("CQ_TEST_DATA_DIR"); folder && *folder)
        return std::string(folder) + "/documents/" + name;
    std::string here = __FILE__;
    here.erase(here.find_last_of('/') + 1);
    return here + "../data/documents/" + name;
}

std::string thisProgram()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    return std::string(path, static_cast<std::size_t>(length));
}

bool number(const char* text, long long minimum, long long& out)
{
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < minimum)
        return false;
    out = value;
    return true;
}

int device(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    for (int i = 2; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    CQ::Soak::DeviceArguments arguments{options["--profile"], options["--login"],     options["--password"],
                                        options["--data"],    options["--device-id"], options["--pdf"],
                                        options["--settings"]};
    if (arguments.profile.empty() || arguments.login.empty() || arguments.folder.empty() ||
        arguments.deviceID.empty() == arguments.settings.empty() || arguments.pdf.empty())
        return 2;
    QCoreApplication application(argc, argv);
    return CQ::Soak::runDevice(arguments);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        (void)usage();
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--device")
        return device(argc, argv);

    // Lines as they come, also into a file: a long run is watched as it goes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CQ::Soak::RunOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        long long value = 0;
        if (word == "--no-faults") {
            options.faults = false;
        } else if (word == "--no-undeliverable") {
            options.undeliverable = false;
        } else if (word == "--keep") {
            options.keep = true;
        } else if (word == "--verbose") {
            options.verbose = true;
        } else if ((word == "--fault-kinds" || word == "--answer-modes") && i + 1 < argc) {
            std::vector<std::string>& names =
                word == "--fault-kinds" ? options.faultKinds : options.answerModes;
            std::string list = argv[++i];
            for (std::size_t at = 0; at != std::string::npos;) {
                const std::size_t comma = list.find(',', at);
                names.push_back(list.substr(at, comma == std::string::npos ? comma : comma - at));
                at = comma == std::string::npos ? comma : comma + 1;
            }
        } else if (word == "--fault-rate" && i + 1 < argc) {
            char* end = nullptr;
            options.faultRate = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(options.faultRate >= 0 && options.faultRate <= 1))
                return usage();
        } else if (word == "--offline" && i + 1 < argc) {
            if (!number(argv[++i], 0, value))
                return usage();
            options.offline = static_cast<int>(std::min<long long>(value, 1'000));
        } else if (word == "--slow-quits" && i + 1 < argc) {
            if (!number(argv[++i], 0, value))
                return usage();
            options.slowQuits = static_cast<int>(std::min<long long>(value, 1'000));
        } else if (i + 1 < argc && (word == "--ops" || word == "--kills" || word == "--seed")) {
            if (!number(argv[++i], word == "--ops" ? 1 : 0, value))
                return usage();
            if (word == "--ops")
                options.ops = static_cast<int>(std::min<long long>(value, 1'000'000));
            else if (word == "--kills")
                options.kills = static_cast<int>(std::min<long long>(value, 100'000));
            else
                options.seed = static_cast<std::uint64_t>(value);
        } else {
            return usage();
        }
    }
    options.program = thisProgram();
    options.pdf = dataPath("three-pages.pdf");
    if (options.program.empty())
        return usage();
    return CQ::Soak::runSoak(options);
}
