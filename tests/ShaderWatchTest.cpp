#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "ShaderWatch.h"
#include "ShaderWatchPolling.h"
#include "TestBasics.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

TEST(ShaderWatch, ASaveIsOneReloadOnceItHasSettled) {
    TemporaryDirectory directory;
    writeFile(directory.path / "water.tese", "old");
    ShaderWatch watch = startShaderWatch(directory.path.string(), {"water.tese", "particle.comp"});
    ASSERT_NE(watch.system, nullptr);
    EXPECT_FALSE(shaderFilesSaved(watch)) << "nothing changed yet";

    // Three writes of one save are one reload, no sooner than the quiet time after the last of them.
    writeFile(directory.path / "water.tese", "new");
    writeFile(directory.path / "water.tese", "newer");
    writeFile(directory.path / "water.tese", "newest");
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(shaderFilesSaved(watch)) << "the frames go on while a save settles";
    EXPECT_TRUE(savedWithin(watch, 1000ms));
    EXPECT_GE(millisecondsSince(start), 90.0);
    EXPECT_FALSE(savedWithin(watch, 300ms)) << "one save, one reload";

    // A save still being written is waited for.
    std::thread editor([&] {
        for (int i = 0; i < 6; ++i) {
            writeFile(directory.path / "particle.comp", std::string(static_cast<size_t>(i), 'x'));
            std::this_thread::sleep_for(50ms);
        }
    });
    std::this_thread::sleep_for(20ms);
    start = Clock::now();
    EXPECT_TRUE(savedWithin(watch, 3000ms));
    EXPECT_GE(millisecondsSince(start), 300.0);
    editor.join();
    savedWithin(watch, 300ms);

    // Saved by rename, as many editors do; and deleted (the reload that follows fails, but it is a change).
    writeFile(directory.path / ".particle.comp.tmp", "saved");
    std::filesystem::rename(directory.path / ".particle.comp.tmp", directory.path / "particle.comp");
    EXPECT_TRUE(savedWithin(watch, 1000ms));
    std::filesystem::remove(directory.path / "water.tese");
    EXPECT_TRUE(savedWithin(watch, 1000ms));
    stopShaderWatch(watch);
}

TEST(ShaderWatch, OtherFilesAndAMissingDirectoryAreIgnored) {
    TemporaryDirectory directory;
    ShaderWatch watch = startShaderWatch(directory.path.string(), {"water.tese"});
    writeFile(directory.path / "notes.txt", "x");
    writeFile(directory.path / ".water.tese.swp", "x");
    EXPECT_FALSE(savedWithin(watch, 300ms));
    stopShaderWatch(watch);
    EXPECT_EQ(watch.system, nullptr);

    testing::internal::CaptureStdout();
    ShaderWatch missing = startShaderWatch((directory.path / "none").string(), {"water.tese"});
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(missing.directoryWatched);
    EXPECT_NE(output.find("WARNING: Shader files in ["), std::string::npos) << output;
    EXPECT_FALSE(shaderFilesSaved(missing));
    stopShaderWatch(missing);
}

// A directory deleted and made again (a checkout) is watched again when it returns, with a WARNING while it
// is gone; the return counts as a save, since its files may differ from the builds in use.
TEST(ShaderWatch, ADirectoryMadeAgainIsWatchedAgain) {
    TemporaryDirectory directory;
    const std::filesystem::path shaders = directory.path / "shaders";
    std::filesystem::create_directories(shaders);
    ShaderWatch watch = startShaderWatch(shaders.string(), {"water.tese"});
    testing::internal::CaptureStdout();
    std::filesystem::remove_all(shaders);
    // A system may keep a deleted directory while a handle to it is open (Wine does, so the watch's own
    // handle keeps it): until the watch lets go, it is not gone, and there is nothing to say.
    const bool gone = !std::filesystem::exists(shaders);
    savedWithin(watch, 500ms);
    EXPECT_FALSE(savedWithin(watch, 300ms)) << "nothing to reload while it is gone";
    std::filesystem::create_directories(shaders);
    writeFile(shaders / "water.tese", "back");
    EXPECT_TRUE(savedWithin(watch, 2000ms));
    writeFile(shaders / "water.tese", "edited after");
    EXPECT_TRUE(savedWithin(watch, 2000ms)) << "a save after the return is seen";
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.find("WARNING: Shader files in [" + shaders.string() +
                          "] are not watched: the directory is gone") != std::string::npos,
              gone)
        << output;
    stopShaderWatch(watch);
}
