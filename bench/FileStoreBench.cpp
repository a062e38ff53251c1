// Time to put a new file into the file store and to make its first plain
// copy, beside the bare file cipher on the same bytes: addFile() (source
// checks, encryption into a new file, rename, the files row) beside
// xopenssl_encrypt_file() between two files it opens, and a first
// getFilePath() (row, work-folder checks, decryption into a temporary file,
// rename) beside xopenssl_decrypt_file(). Every step writes a new file.
// Rounds alternate bare and store steps, so load from elsewhere on the
// machine hits both alike; each row gives the median times and the median of
// the rounds' bare/store ratios (100 % means the store adds nothing). A last
// row times getFilePath() when the copy already exists.
//
// Usage: file_store_bench [MiB, default 32] [rounds, default 9]

#include "BenchSupport.h"
#include "files/manager/FileManager.h"
#include "support/KernelSessionFixture.h"
#include "xopenssl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using CQ::Bench::median;
using CQ::Bench::secondsOf;

const std::string kKey = "a content key of the benchmark";

// The bare cipher between two files it opens itself.
bool bareCipher(const std::string& from, const std::string& to, bool encrypt)
{
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    bool done = false;
    if (in && out) {
        std::string hash;
        done = (encrypt ? CQ::xopenssl_encrypt_file(in, kKey, out, hash)
                        : CQ::xopenssl_decrypt_file(in, kKey, out)) == CQ::FileCipherOk;
    }
    if (in)
        std::fclose(in);
    if (out)
        done = std::fclose(out) == 0 && done;
    return done;
}

int run(std::size_t mebibytes, int rounds)
{
    CQ::Test::KernelSessionFixture kernel;
    const auto& config = kernel.config();
    kernel.openStorage();
    const auto manager = CQ::FileManager::getInstance();
    manager->setRootPath(config.dataFolder);
    if (!manager->isReady())
        throw std::runtime_error("the file store is not ready");

    const std::string source = kernel.folder() / "source";
    {
        std::string bytes(mebibytes * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
        std::ofstream(source, std::ios::binary) << bytes;
    }
    const std::string bareEncrypted = kernel.folder() / "bare.enc";
    const std::string barePlain = kernel.folder() / "bare.plain";

    std::vector<double> bareAdd, storeAdd, addRatio, bareCopy, storeCopy, copyRatio, reused;
    // One warm-up round first, not counted.
    CQ::Object::ID previous;
    for (int round = -1; round < rounds; ++round) {
        const CQ::Object::ID fileID = CQ::Object::ID::generate();
        std::remove(bareEncrypted.c_str());
        const double a =
            secondsOf("bare encryption", [&] { return bareCipher(source, bareEncrypted, true); });
        const double b = secondsOf(
            "addFile", [&] { return manager->addFile(fileID, source, kKey) == CQ::toInt(CQ::Result::Ok); });
        std::remove(barePlain.c_str());
        const double c =
            secondsOf("bare decryption", [&] { return bareCipher(bareEncrypted, barePlain, false); });
        const double d =
            secondsOf("first getFilePath", [&] { return !manager->getFilePath(fileID, kKey).empty(); });
        const double e =
            secondsOf("reused getFilePath", [&] { return !manager->getFilePath(fileID, kKey).empty(); });
        if (!previous.isZero())
            manager->releaseFile(previous);
        previous = fileID;
        if (round < 0)
            continue;
        bareAdd.push_back(a);
        storeAdd.push_back(b);
        addRatio.push_back(a / b);
        bareCopy.push_back(c);
        storeCopy.push_back(d);
        copyRatio.push_back(c / d);
        reused.push_back(e);
    }
    manager->reset();

    std::printf("%zu MiB file; median of %d rounds\n", mebibytes, rounds);
    std::printf("%-22s %10s %10s %8s\n", "step", "store ms", "bare ms", "ratio");
    std::printf("%-22s %10.1f %10.1f %7.1f%%\n", "addFile / encrypt", 1e3 * median(storeAdd),
                1e3 * median(bareAdd), 100.0 * median(addRatio));
    std::printf("%-22s %10.1f %10.1f %7.1f%%\n", "getFilePath / decrypt", 1e3 * median(storeCopy),
                1e3 * median(bareCopy), 100.0 * median(copyRatio));
    std::printf("reused copy: getFilePath %.1f us\n", 1e6 * median(reused));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const long mebibytes = argc > 1 ? std::atol(argv[1]) : 32;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    return CQ::Bench::runReporting(
        [&] { return run(static_cast<std::size_t>(mebibytes > 0 ? mebibytes : 32), rounds); });
}
