/*
 * Turns PDF pages into pixels that a test can probe. rasterizePdfBytes() writes its bytes to a
 * file and hands that to rasterizePdf(), which runs pdftoppm as a child, waits for it and has
 * readPpm() load the image it left; isDark() and isWhite() then look at single pixels through
 * at(). The intermediate files are named after the PDF's path and page, so two renderings of the
 * same page of one path must not run at once.
 */
#include "support/PageRaster.h"

#include "support/TestPdf.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace CQ::Test {

bool nearColour(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

Rgb PageRaster::at(int x, int y) const noexcept
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return {};
    // Rows follow each other without padding, three bytes a pixel: in a raster 10 wide, x = 2, y =
    // 1 gives (1 * 10 + 2) * 3 = 36. Widening before the multiplication keeps a large raster from
    // overflowing int.
    const auto offset =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x)) * 3;
    return {m_rgb[offset], m_rgb[offset + 1], m_rgb[offset + 2]};
}

bool PageRaster::isDark(int x, int y) const noexcept
{
    // A point outside the raster comes back black from at(), so it counts as dark here and as not
    // white below.
    const auto pixel = at(x, y);
    return pixel.red < 100 && pixel.green < 100 && pixel.blue < 100;
}

bool PageRaster::isWhite(int x, int y) const noexcept
{
    const auto pixel = at(x, y);
    return pixel.red > 250 && pixel.green > 250 && pixel.blue > 250;
}

std::optional<PageRaster> PageRaster::readPpm(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int maxValue = 0;
    // A header holding a "#" comment fails here too, as the numbers are read straight after one
    // another.
    if (!(file >> magic >> width >> height >> maxValue) || magic != "P6" || maxValue != 255 || width <= 0 ||
        height <= 0)
        return std::nullopt;
    file.get(); // the one white-space byte before the samples
    PageRaster raster;
    raster.m_width = width;
    raster.m_height = height;
    raster.m_rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // Fewer samples than the header promises is a failure; bytes after them are ignored.
    if (!file.read(reinterpret_cast<char*>(raster.m_rgb.data()),
                   static_cast<std::streamsize>(raster.m_rgb.size())))
        return std::nullopt;
    return raster;
}

std::optional<PageRaster> rasterizePdf(const std::string& pdfPath, int page, const std::string& password,
                                       int dotsPerInch)
{
    const std::string pageText = std::to_string(page);
    const std::string prefix = pdfPath + ".page" + pageText;
    // The same page as first and last, with -singlefile, makes pdftoppm write exactly prefix +
    // ".ppm", with no page number added: page 2 of a.pdf lands in a.pdf.page2.ppm.
    std::vector<std::string> arguments{CQ_PDFTOPPM, "-r",     std::to_string(dotsPerInch),
                                       "-cropbox",  "-f",     pageText,
                                       "-l",        pageText, "-singlefile"};
    if (!password.empty()) {
        arguments.emplace_back("-upw");
        arguments.push_back(password);
    }
    arguments.push_back(pdfPath);
    arguments.push_back(prefix);
    // These pointers lead into the strings of `arguments`, which must stay unchanged until the
    // child is spawned.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // pdftoppm warns on standard error about fonts it reads anyway; its
    // messages go to a file beside the PDF and are shown only when it fails.
    const std::string messages = prefix + ".stderr";
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return std::nullopt;
    pid_t child = 0;
    const bool started = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(),
                                                          O_WRONLY | O_CREAT | O_TRUNC, 0600) == 0 &&
                         posix_spawn(&child, CQ_PDFTOPPM, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started)
        return std::nullopt;
    // Only an interrupted wait is repeated. After another error the status is still -1, which does
    // not count as a normal exit below.
    int status = -1;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string ppm = prefix + ".ppm";
    std::optional<PageRaster> raster;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        raster = PageRaster::readPpm(ppm);
    } else {
        std::cerr << "pdftoppm failed on " << pdfPath << " (wait status " << status << "):\n"
                  << readFile(messages).value_or("") << std::endl;
    }
    std::remove(ppm.c_str());
    std::remove(messages.c_str());
    return raster;
}

std::optional<PageRaster> rasterizePdfBytes(std::string_view pdf, const std::string& folder, int page)
{
    // The process id keeps test processes sharing a folder apart, the atomic counter the calls and
    // threads within one.
    static std::atomic<unsigned> counter{0};
    const std::string path =
        folder + "/raster-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".pdf";
    if (!writeFile(path, std::string(pdf)))
        return std::nullopt;
    auto raster = rasterizePdf(path, page);
    std::remove(path.c_str());
    return raster;
}

} // namespace CQ::Test
