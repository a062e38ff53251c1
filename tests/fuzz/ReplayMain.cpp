// Runs a fuzz target over saved inputs without libFuzzer, so the project's
// normal compiler and ctest can replay the committed corpora.
//
// Usage: <target>_replay <file or folder>...
// A folder stands for the regular files directly inside it, in name order.
// Each input is copied into a buffer of exactly its size (so the sanitizers
// see any read past its end) and handed to LLVMFuzzerTestOneInput once. A
// fault aborts the run under the sanitizers; the input's name is printed
// before it runs. Exit status 0 when every input ran, 1 when there was none or
// one could not be read, 2 for no argument.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const fs::path& path, bool& ok)
{
    std::error_code error;
    if (!fs::is_directory(path, error))
        return {path};
    std::vector<fs::path> files;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error))
            files.push_back(it->path());
    }
    if (error) {
        std::cerr << "replay: cannot list " << path << ": " << error.message() << '\n';
        ok = false;
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool runOne(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "replay: cannot read " << path << '\n';
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        std::cerr << "replay: cannot read " << path << '\n';
        return false;
    }
    std::cerr << "replay: " << path.filename().string() << " (" << bytes.size() << " bytes)\n";
    const auto buffer = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    LLVMFuzzerTestOneInput(buffer.get(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <file or folder>...\n";
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);

    bool ok = true;
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& input : inputsOf(argv[i], ok)) {
            ok = runOne(input) && ok;
            ++count;
        }
    }
    std::cout << "replay: " << count << " inputs\n";
    if (count == 0) {
        std::cerr << "replay: no inputs\n";
        return 1;
    }
    return ok ? 0 : 1;
}
