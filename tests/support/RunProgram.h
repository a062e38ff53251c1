#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CQ::Test {

/// What a program run by runProgram() left: its exit code (128 + the
/// signal when a signal ended it) and everything it wrote to standard
/// output and standard error, interleaved.
struct ProgramOutput
{
    int exitCode = -1;
    std::string output;
};

/// Runs `arguments[0]` (a path; no shell, no search) with the rest as its
/// arguments, reads its output until it closes it and waits for it. Empty
/// when the program could not be started.
///
///     const auto check = runProgram({qpdfProgram(), "--check", path});
///     EXPECT_EQ(check->exitCode, 0) << check->output;
[[nodiscard]] std::optional<ProgramOutput> runProgram(const std::vector<std::string>& arguments);

/// The qpdf command-line program found at configure time.
[[nodiscard]] std::string qpdfProgram();
/// poppler's pdftotext and pdfimages, found at configure time.
[[nodiscard]] std::string pdftotextProgram();
[[nodiscard]] std::string pdfimagesProgram();

} // namespace CQ::Test
