#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "ShaderWatch.h"
#include "TestSupport.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether the watch reports a settled change within a second of `now` and not before the quiet time.
bool settlesAfterQuietTime(ShaderWatch& watch) {
    const Clock::time_point changed = Clock::now();
    if (shaderFilesSettled(watch, changed)) {
        return false; // too early: the editor may not be done
    }
    return shaderFilesSettled(watch, changed + shaderWatchQuietTime + 10ms);
}
} // namespace

TEST(ShaderWatch, SavesAndRenamesIntoPlaceSettleOnceAfterTheQuietTime) {
    TemporaryDirectory directory;
    writeFile(directory.path / "water.tese", "old");
    ShaderWatch watch = startShaderWatch(directory.path.string(), {"water.tese", "particle.comp"});
    ASSERT_GE(watch.fd, 0);
    EXPECT_FALSE(shaderFilesSettled(watch, Clock::now() + 1h)) << "nothing changed yet";

    // Written in place (three writes of one save are one change).
    writeFile(directory.path / "water.tese", "new");
    writeFile(directory.path / "water.tese", "newer");
    writeFile(directory.path / "water.tese", "newest");
    EXPECT_TRUE(settlesAfterQuietTime(watch));
    EXPECT_FALSE(shaderFilesSettled(watch, Clock::now() + 1h)) << "one save, one reload";

    // Saved by rename, as many editors do.
    writeFile(directory.path / ".particle.comp.tmp", "saved");
    std::filesystem::rename(directory.path / ".particle.comp.tmp", directory.path / "particle.comp");
    EXPECT_TRUE(settlesAfterQuietTime(watch));

    // Deleted: the reload that follows fails, but it is a change.
    std::filesystem::remove(directory.path / "water.tese");
    EXPECT_TRUE(settlesAfterQuietTime(watch));
    stopShaderWatch(watch);
}

TEST(ShaderWatch, OtherFilesAndAMissingDirectoryAreIgnored) {
    TemporaryDirectory directory;
    ShaderWatch watch = startShaderWatch(directory.path.string(), {"water.tese"});
    writeFile(directory.path / "notes.txt", "x");
    writeFile(directory.path / ".water.tese.swp", "x");
    EXPECT_FALSE(shaderFilesSettled(watch, Clock::now() + 1h));
    stopShaderWatch(watch);
    EXPECT_EQ(watch.fd, -1);

    testing::internal::CaptureStdout();
    ShaderWatch missing = startShaderWatch((directory.path / "none").string(), {"water.tese"});
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(missing.fd, -1);
    EXPECT_NE(output.find("WARNING: Shader files in ["), std::string::npos) << output;
    EXPECT_FALSE(shaderFilesSettled(missing, Clock::now() + 1h));
}
