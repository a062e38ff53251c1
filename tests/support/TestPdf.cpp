/*
 * Assembles small PDFs in memory with qpdf and moves whole files to and from disk. buildTestPdf()
 * works in a fixed order: it adds each page with its own keys, moves the inherited ones up to the
 * page tree's root, then sets up encryption and writes to a memory buffer. The two file helpers
 * are independent of it and report failure through their result instead of throwing.
 */
#include "support/TestPdf.h"

#include "foundation/FileSystem.h"

#include <fstream>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace CQ::Test {

namespace {

QPDFObjectHandle boxArray(const std::array<double, 4>& box)
{
    return QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(box[0], box[1], box[2], box[3]));
}

} // namespace

std::string buildTestPdf(const std::vector<TestPdfPage>& pages, const TestPdfOptions& options)
{
    QPDF pdf;
    pdf.emptyPDF();

    // These handles refer to the same objects as the document's pages, so removing a key through
    // them further down changes the pages already added.
    std::vector<QPDFObjectHandle> made;
    for (const TestPdfPage& spec : pages) {
        auto page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", boxArray(spec.mediaBox));
        if (spec.cropBox)
            page.replaceKey("/CropBox", boxArray(*spec.cropBox));
        page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(spec.rotate));
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        if (!spec.content.empty())
            page.replaceKey("/Contents", pdf.newStream(spec.content));
        made.push_back(pdf.makeIndirectObject(page));
        pdf.addPage(made.back(), false);
    }

    // Only after every addPage: adding a page pushes inherited keys down to
    // the pages again.
    const TestPdfPage* inherited = nullptr;
    // The first marked page sets the shared values and later marked ones must match it. With pages
    // 0 and 2 marked, page 2 is compared with page 0, while page 1 keeps its own keys, which take
    // precedence over the root's. /CropBox always stays on the page.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!pages[i].inheritFromTree)
            continue;
        if (!inherited)
            inherited = &pages[i];
        else if (pages[i].mediaBox != inherited->mediaBox || pages[i].rotate != inherited->rotate)
            throw std::invalid_argument("pages inheriting from the tree must share /MediaBox and /Rotate");
        made[i].removeKey("/MediaBox");
        made[i].removeKey("/Rotate");
    }
    // Without a marked page the root gets neither key.
    if (inherited) {
        auto root = pdf.getRoot().getKey("/Pages");
        root.replaceKey("/MediaBox", boxArray(inherited->mediaBox));
        root.replaceKey("/Rotate", QPDFObjectHandle::newInteger(inherited->rotate));
    }

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setStaticID(true); // test files only: the same bytes on every run
    const std::string& user = options.userPassword;
    // With an empty user password this is just "owner-", so the two passwords always differ.
    const std::string owner = "owner-" + user;
    switch (options.encryption) {
    case TestPdfEncryption::None:
        break;
    case TestPdfEncryption::Aes256:
        writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, true, true, true, true, true,
                                         qpdf_r3p_full, true);
        break;
    case TestPdfEncryption::Rc4:
        // Old files still come this way; tests read them, nothing writes them.
        writer.setR3EncryptionParametersInsecure(user.c_str(), owner.c_str(), true, true, true, true, true,
                                                 true, qpdf_r3p_full);
        break;
    }
    writer.write();
    // The buffer exists only after write(), and its bytes are copied with an explicit size because
    // a PDF may contain NUL bytes.
    const auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check flushes the stream, so an error that shows up only then also makes
    // the result false.
    file.close();
    return static_cast<bool>(file);
}

std::optional<std::string> readFile(const std::string& path)
{
    return FileSystem::readWholeFile(path);
}

} // namespace CQ::Test
