/*
 * Makes seed material: a PDF drawn with libharu, file encryption and decryption, and a cache of
 * key pairs. The two file functions pass strings through anonymous temporary files, because the
 * xopenssl calls work on FILE streams, and read the result back. PDF and encryption failures
 * throw, while a failed decryption gives an empty string.
 */
#include "support/DemoSeed.h"

#include "export/HpdfDocument.h"
#include "xopenssl.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace CQ::Test::DemoSeed {

namespace {

struct FileCloser
{
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// An anonymous temporary file holding `bytes`, rewound.
FilePtr temporaryWith(const std::string& bytes)
{
    FilePtr file(std::tmpfile());
    // The flush brings out a write error, such as a full disk, before the file is handed on. On
    // failure the deleter closes whatever was opened.
    if (!file || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) ||
        std::fflush(file.get()) != 0)
        return nullptr;
    std::rewind(file.get());
    return file;
}

std::string contentOf(std::FILE* file)
{
    std::string bytes;
    // The stream has just been written and stands at the end of its output; without the rewind
    // nothing would be read.
    std::rewind(file);
    char buffer[8192];
    std::size_t read = 0;
    // Only a read of zero bytes ends the loop: 10000 bytes arrive as 8192 and then 1808.
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, read);
    return bytes;
}

} // namespace

std::string welcomePdf(const std::string& title)
{
    HpdfDocument document;
    if (document.failed())
        throw std::runtime_error("The welcome PDF could not be made: " + document.errorText());
    const HPDF_Doc pdf = document.get();
    const HPDF_Page page = HPDF_AddPage(pdf);
    const HPDF_Font regular = HPDF_GetFont(pdf, "Helvetica", nullptr);
    const HPDF_Font bold = HPDF_GetFont(pdf, "Helvetica-Bold", nullptr);
    if (page == nullptr || regular == nullptr || bold == nullptr ||
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT) != HPDF_OK)
        throw std::runtime_error("The welcome PDF could not be made: " + document.errorText());

    static const char* const lines[] = {
        "This document lives on the development server.",
        "Open it, place fields on its page and send it to someone.",
        "A second account, signer@tolvenard.test, can sign it.",
    };
    const HPDF_REAL left = 72;
    // PDF coordinates grow upwards from the bottom left corner, in points. On A4, about 842 high,
    // the title sits at 734 and the lines below it at 706, 678 and 650.
    HPDF_REAL top = HPDF_Page_GetHeight(page) - 108;
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, bold, 22);
    HPDF_Page_TextOut(page, left, top, title.c_str());
    HPDF_Page_SetFontAndSize(page, regular, 12);
    for (const char* line : lines) {
        top -= 28;
        HPDF_Page_TextOut(page, left, top, line);
    }
    HPDF_Page_EndText(page);

    std::optional<std::string> bytes = document.save();
    if (!bytes)
        throw std::runtime_error("The welcome PDF could not be written: " + document.errorText());
    return std::move(*bytes);
}

std::string encryptFile(const std::string& plain, const std::string& key)
{
    FilePtr input = temporaryWith(plain);
    FilePtr output(std::tmpfile());
    if (!input || !output)
        throw std::runtime_error("No temporary file for the encrypted file");
    std::string hash;
    // The call needs somewhere to put the hash; callers of this function do not get it.
    if (xopenssl_encrypt_file(input.get(), key, output.get(), hash) != 0)
        throw std::runtime_error("The file could not be encrypted");
    return contentOf(output.get());
}

std::string decryptFile(const std::string& encrypted, const std::string& key)
{
    FilePtr input = temporaryWith(encrypted);
    FilePtr output(std::tmpfile());
    // A null file is ruled out before the decryption uses it. An encrypted empty file also gives
    // an empty string, so the result alone cannot tell the two apart.
    if (!input || !output || xopenssl_decrypt_file(input.get(), key, output.get()) != 0)
        return {};
    return contentOf(output.get());
}

TestKeyPair keyPair(const std::string& label, const std::string& password)
{
    // Made outside the lock: two first uses may both pay for a pair, and the
    // first one stored wins, so every caller sees the same pair.
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, TestKeyPair> made;
    const auto key = std::make_pair(label, password);
    {
        const std::lock_guard lock(mutex);
        if (const auto found = made.find(key); found != made.end())
            return found->second;
    }
    TestKeyPair pair = TestKeys::make(password);
    const std::lock_guard lock(mutex);
    // emplace() leaves an existing entry untouched, and the returned copy is made before the lock
    // is released.
    return made.emplace(key, std::move(pair)).first->second;
}

} // namespace CQ::Test::DemoSeed
