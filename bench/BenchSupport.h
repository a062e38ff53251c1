#pragma once

// What the benchmarks share: client threads driven for a measured time,
// medians over rounds, alternating rounds of two ways to do the same thing,
// the file system a folder lies on, and the common command line.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace CQ::Bench {

using Clock = std::chrono::steady_clock;

// One client thread's exchange; false ends the measurement as failed.
using Exchange = std::function<bool()>;

// Exchanges each client makes before the measured time starts.
constexpr int kWarmUpExchanges = 200;

// Runs `threads` clients; each makes its exchange with `makeClient` (its
// connection set up outside the measured time; an empty one fails), warms
// up, then exchanges until the time is up. Returns exchanges per second, or
// -1 on a failure.
inline double measure(int threads, std::chrono::duration<double> duration,
                      const std::function<Exchange()>& makeClient)
{
    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<long long> total{0};

    std::vector<std::thread> clients;
    for (int i = 0; i < threads; ++i) {
        clients.emplace_back([&] {
            Exchange exchange = makeClient();
            for (int k = 0; k < kWarmUpExchanges && exchange; ++k) {
                if (!exchange()) {
                    exchange = nullptr;
                }
            }
            {
                std::unique_lock lock(mutex);
                ++ready;
                changed.notify_all();
                changed.wait(lock, [&] { return go; });
            }
            if (!exchange) {
                failed = true;
                return;
            }
            long long count = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!exchange()) {
                    failed = true;
                    break;
                }
                ++count;
            }
            total += count;
        });
    }
    Clock::time_point start;
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready == threads; });
        go = true;
        start = Clock::now();
    }
    changed.notify_all();
    std::this_thread::sleep_for(duration);
    stop = true;
    for (auto& client : clients)
        client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return failed ? -1.0 : static_cast<double>(total.load()) / seconds;
}

// A `makeClient` that gives every client `exchange` (borrowed: it must
// outlive the measurements).
inline std::function<Exchange()> everyClient(const Exchange& exchange)
{
    return [&exchange] { return exchange; };
}

// measure() with every client making `exchange`.
inline double measure(int threads, std::chrono::duration<double> duration, const Exchange& exchange)
{
    return measure(threads, duration, everyClient(exchange));
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Measures `first` and `second` in alternating rounds, so that load from
// elsewhere on the machine hits both alike, with 1 and then 4 client
// threads, calling `afterRound` after each pair of rounds. Prints a heading
// with the two rate columns named `firstName` and `secondName`, then a row
// per thread count with the median rates and the median of the rounds'
// first/second ratios. Returns false, after a "failed" row, when a
// measurement failed.
inline bool compareRates(const char* firstName, const char* secondName, int rounds,
                         std::chrono::duration<double> duration, const std::function<Exchange()>& first,
                         const std::function<Exchange()>& second, const std::function<void()>& afterRound)
{
    std::printf("%-8s %14s %14s %8s\n", "threads", firstName, secondName, "ratio");
    for (const int threads : {1, 4}) {
        std::vector<double> firstRates;
        std::vector<double> secondRates;
        std::vector<double> ratios;
        bool ok = true;
        for (int round = 0; round < rounds && ok; ++round) {
            firstRates.push_back(measure(threads, duration, first));
            secondRates.push_back(measure(threads, duration, second));
            ok = firstRates.back() > 0 && secondRates.back() > 0;
            if (ok)
                ratios.push_back(firstRates.back() / secondRates.back());
            afterRound();
        }
        if (!ok) {
            std::printf("%-8d failed\n", threads);
            return false;
        }
        std::printf("%-8d %14.0f %14.0f %7.1f%%\n", threads, median(firstRates), median(secondRates),
                    100.0 * median(ratios));
    }
    return true;
}

// Seconds one call of `step` takes; throws, naming `name`, when it fails.
inline double secondsOf(const char* name, const std::function<bool()>& step)
{
    const auto start = Clock::now();
    const bool done = step();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    if (!done)
        throw std::runtime_error(std::string(name) + " failed");
    return elapsed.count();
}

// Processor seconds (user and system) of every thread of the process so far:
// on a loaded machine it moves far less than the wall time. Throws
// std::runtime_error when it cannot be read.
inline double processorSeconds()
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        throw std::runtime_error("the processor time cannot be read");
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Medians of alternating timed rounds (see alternateRounds()).
struct RoundTimes
{
    double first = 0;
    double second = 0;
    // The median of the rounds' first/second ratios.
    double ratio = 0;
};

// Times `first` and `second` (each returns its seconds, or a negative value
// when it failed) in `rounds` alternating rounds, first before second, so
// that load from elsewhere on the machine hits both alike, calling
// `afterRound` after each pair. Throws std::runtime_error, naming the side,
// when a round failed.
inline RoundTimes alternateRounds(int rounds, const std::function<double()>& first,
                                  const std::function<double()>& second,
                                  const std::function<void()>& afterRound = {})
{
    std::vector<double> firstTimes, secondTimes, ratios;
    for (int round = 0; round < rounds; ++round) {
        firstTimes.push_back(first());
        if (firstTimes.back() <= 0)
            throw std::runtime_error("a round of the first kind failed");
        secondTimes.push_back(second());
        if (secondTimes.back() <= 0)
            throw std::runtime_error("a round of the second kind failed");
        ratios.push_back(firstTimes.back() / secondTimes.back());
        if (afterRound)
            afterRound();
    }
    return {median(firstTimes), median(secondTimes), median(ratios)};
}

// The file system a path lies on: a short name and whether it keeps its
// files in memory only (tmpfs, ramfs), where a write never waits for a disk.
struct FileSystem
{
    std::string name;
    bool inMemory = false;
};

// Throws std::runtime_error when the path cannot be examined.
inline FileSystem fileSystemOf(const std::string& path)
{
    struct statfs info
    {};
    if (::statfs(path.c_str(), &info) != 0)
        throw std::runtime_error("can't examine the file system of " + path);
    // The magic numbers of <linux/magic.h>.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x01021994UL:
        return {"tmpfs", true};
    case 0x858458f6UL:
        return {"ramfs", true};
    case 0xEF53UL:
        return {"ext2/3/4", false};
    case 0x58465342UL:
        return {"xfs", false};
    case 0x9123683EUL:
        return {"btrfs", false};
    case 0x794c7630UL:
        return {"overlay", false};
    default: {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(info.f_type));
        return {hex, false};
    }
    }
}

// The folder the running program lies in.
inline std::string programFolder()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0)
        return ".";
    path.resize(static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/'));
}

// The two folders a storage benchmark measures on: one backed by a disk,
// one in memory. The command line's arguments `first` and `first + 1`
// replace the defaults when given.
struct StorageFolders
{
    std::string disk = "/var/tmp";
    std::string memory = "/dev/shm";
};

inline StorageFolders storageFolders(int argc, char** argv, int first)
{
    StorageFolders folders;
    if (argc > first)
        folders.disk = argv[first];
    if (argc > first + 1)
        folders.memory = argv[first + 1];
    return folders;
}

// The disk-backed folder: the one asked for, else the program's folder when
// that one keeps its files in memory. Throws as fileSystemOf().
inline std::string diskFolder(const std::string& asked)
{
    if (!fileSystemOf(asked).inMemory)
        return asked;
    const std::string fallback = programFolder();
    std::printf("note: %s is a memory file system; using %s instead\n", asked.c_str(), fallback.c_str());
    return fallback;
}

// The command line "[seconds per round, default 0.5] [rounds, default 10]".
struct RoundOptions
{
    std::chrono::duration<double> duration;
    int rounds;
};

inline RoundOptions roundOptions(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    return {std::chrono::duration<double>(seconds > 0 ? seconds : 0.5),
            argc > 2 ? std::max(1, std::atoi(argv[2])) : 10};
}

// `run`'s exit code; an exception it throws is printed and gives 1.
inline int runReporting(const std::function<int()>& run)
{
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

} // namespace CQ::Bench
