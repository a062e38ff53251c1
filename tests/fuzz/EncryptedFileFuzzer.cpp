// The encrypted file format: the input is the whole file, decrypted with a
// fixed key. Whatever the bytes, decryption ends with one of the results the
// format defines for a file that was opened fine, and a file that decrypts
// gives less plain text than it has bytes.

#include "FuzzCheck.h"
#include "xopenssl.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const std::string kKey = "fuzz-file-key";

struct FileCloser
{
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A read-write file that lives in memory only.
FilePtr memoryFile(const char* name)
{
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr)
        close(fd);
    return FilePtr(file);
}

bool isFileResult(int result)
{
    switch (result) {
    case CQ::FileCipherOk:
    case CQ::FileCipherNoFile: // the trailer's cipher length is negative
    case CQ::FileCipherBadTrailer:
    case CQ::FileCipherDigestMismatch:
    case CQ::FileCipherIoError:
    case CQ::FileCipherOpenSslError:
    case CQ::FileCipherLegacyFormat:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using CQ::Fuzz::check;

    static const int initialised = CQ::xopenssl_init();
    check(initialised == 1, "OpenSSL initialises");

    const FilePtr input = memoryFile("fuzz-input");
    const FilePtr output = memoryFile("fuzz-output");
    check(input != nullptr && output != nullptr, "memory files open");
    check(size == 0 || std::fwrite(data, 1, size, input.get()) == size, "the input is written");
    check(std::fflush(input.get()) == 0 && fseeko(input.get(), 0, SEEK_SET) == 0, "the input is rewound");

    const int result = CQ::xopenssl_decrypt_file(input.get(), kKey, output.get());
    check(isFileResult(result), "decryption ends with a result defined for a readable file");
    if (result == CQ::FileCipherOk) {
        check(fseeko(output.get(), 0, SEEK_END) == 0, "the output can be measured");
        check(ftello(output.get()) < static_cast<off_t>(size), "the plain text is shorter than the file");
    }
    return 0;
}
