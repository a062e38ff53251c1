#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace CQ::Test {

/// One page of a test PDF.
struct TestPdfPage
{
    std::array<double, 4> mediaBox{0, 0, 612, 792};
    std::optional<std::array<double, 4>> cropBox;
    int rotate = 0;
    /// Content operators (no resources); empty: the page has no /Contents.
    std::string content;
    /// /MediaBox and /Rotate kept only on the page tree's root, inherited by
    /// the page. All pages marked so must share those values.
    bool inheritFromTree = false;
};

enum class TestPdfEncryption
{
    None,
    Aes256, ///< R6, AES-256
    Rc4,    ///< R3, RC4 128-bit
};

struct TestPdfOptions
{
    /// Open password; the owner password is "owner-" followed by it.
    std::string userPassword;
    TestPdfEncryption encryption = TestPdfEncryption::None;
};

/// A PDF of the given pages, built with qpdf in memory (static /ID, for
/// tests only). Example:
///   auto pdf = buildTestPdf({{{0, 0, 792, 612}, {{40, 30, 752, 582}}, 90}});
[[nodiscard]] std::string buildTestPdf(const std::vector<TestPdfPage>& pages,
                                       const TestPdfOptions& options = {});

[[nodiscard]] bool writeFile(const std::string& path, const std::string& bytes);
[[nodiscard]] std::optional<std::string> readFile(const std::string& path);

} // namespace CQ::Test
