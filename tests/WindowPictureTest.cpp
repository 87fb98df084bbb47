/*
 * Tests how window pictures reach the disk: under names that do not collide, completely or not at
 * all, and without losing any when several are under way. Each test works in a temporary directory
 * and judges by the files found there. Some change state of the whole process, such as the file
 * size limit, a signal's handling or the current directory, and put it back before they end.
 */
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "WindowPicture.h"

namespace {
namespace fs = std::filesystem;

// The fixed seed gives the same bytes on each call. Noise matters for the full disk case, where
// the encoded file must exceed 4096 bytes.
std::vector<uint8_t> picture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    std::mt19937 noise(7); // so that it does not compress away
    for (uint8_t& byte : rgb) {
        byte = static_cast<uint8_t>(noise());
    }
    return rgb;
}

std::vector<std::string> filesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so names are sorted for comparison. "shot-2.png" comes
    // before "shot.png" because '-' sorts before '.'.
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

// Pictures taken within one second share their time of day: each gets a name of its own, and a file already
// there is never written over.
TEST(WindowPicture, PicturesOfOneSecondEachGetTheirOwnFile) {
    TemporaryDirectory directory;
    writeFile(directory.path / "shot.png", "someone else's");
    std::vector<std::string> written;
    for (int press = 0; press < 5; ++press) {
        std::string failure;
        written.push_back(
            writePngExclusively(directory.path.string(), "shot", picture(64, 48), 64, 48, failure));
        EXPECT_EQ(failure, "") << press;
    }
    EXPECT_EQ(readFile(directory.path / "shot.png"), "someone else's");
    EXPECT_EQ(filesIn(directory.path), (std::vector<std::string>{"shot-2.png", "shot-3.png", "shot-4.png",
                                                                 "shot-5.png", "shot-6.png", "shot.png"}));
    for (const std::string& path : written) {
        const std::string png = readFile(path);
        // A PNG file starts with a non-text byte, so the letters are at positions 1 to 3.
        EXPECT_EQ(png.substr(1, 3), "PNG") << path;
    }
}

// A picture that cannot be written whole leaves no file, and says why.
TEST(WindowPicture, AFailedPictureLeavesNothingBehind) {
    TemporaryDirectory directory;
    const struct {
        const char* name;
        fs::path directory;
        uint32_t width;
        uint32_t height;
        size_t bytes;         // of the picture handed over
        rlim_t fileSizeLimit; // a full disk, as the process sees it
        const char* failure;
    } cases[] = {
        {"a directory that is not there", directory.path / "none", 64, 48, 64 * 48 * 3, RLIM_INFINITY,
         "no file can be made in ["},
        {"a full disk", directory.path, 256, 256, 256 * 256 * 3, 4096, "writing it failed: "},
        {"a picture of the wrong size", directory.path, 64, 48, 8 * 8 * 3, RLIM_INFINITY,
         "the picture could not be encoded"},
    };
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the code can report.
    signal(SIGXFSZ, SIG_IGN);
    for (const auto& c : cases) {
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit limited = before;
        // Only the soft limit is lowered, and never above the hard one, so it can be raised again
        // afterwards.
        limited.rlim_cur = std::min(c.fileSizeLimit, before.rlim_max);
        setrlimit(RLIMIT_FSIZE, &limited);
        std::string failure;
        std::vector<uint8_t> rgb = picture(c.width, c.height);
        // Changes only the last case, where 64 * 48 * 3 = 9216 bytes shrink to 192.
        rgb.resize(c.bytes);
        const std::string path =
            writePngExclusively(c.directory.string(), "shot", rgb, c.width, c.height, failure);
        // Restored before the checks, so that the test's own output is not limited.
        setrlimit(RLIMIT_FSIZE, &before);
        EXPECT_EQ(path, "") << c.name;
        // True only if the message starts with the expected text; what follows may vary.
        EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << c.name << ": " << failure;
        EXPECT_TRUE(filesIn(directory.path).empty()) << c.name;
    }
    signal(SIGXFSZ, SIG_DFL);
}

// The pictures are written beside the frames; finishing waits for every one.
TEST(WindowPicture, PicturesAreWrittenBesideTheFrames) {
    TemporaryDirectory directory;
    const fs::path previous = fs::current_path();
    fs::current_path(directory.path);
    PictureWriter writer;
    testing::internal::CaptureStdout();
    for (int press = 0; press < 6; ++press) {
        savePictureBesideTheFrames(writer, picture(320, 200), 320, 200);
        // Checked after each press, since the number of unfinished jobs must stay bounded however
        // quickly pictures are taken.
        EXPECT_LE(writer.jobs.size(), maxPicturesUnderWay);
    }
    // Has to come before the capture ends and the directory changes back, because pictures may
    // still be in progress until then.
    finishPictures(writer);
    const std::string output = testing::internal::GetCapturedStdout();
    fs::current_path(previous);
    EXPECT_EQ(filesIn(directory.path).size(), 6u) << output;
    EXPECT_NE(output.find("LOG:     Saved the window's frame to ["), std::string::npos) << output;
}
