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

// Where the system tells that a write has ended (Linux), each ended write is a save, seen at once; where it
// tells only that a write happened (Windows), the writes of one save are one reload once they have settled.
#ifdef _WIN32
constexpr bool endsOfWritesAreTold = false;
#else
constexpr bool endsOfWritesAreTold = true;
#endif

TEST(ShaderWatch, AFinishedSaveIsSeenAtOnceAndOtherChangesOnceTheyHaveSettled) {
    TemporaryDirectory directory;
    writeFile(directory.path / "water.tese", "old");
    ShaderWatch watch = startShaderWatch(directory.path.string(), {"water.tese", "particle.comp"});
    ASSERT_NE(watch.system, nullptr);
    EXPECT_FALSE(shaderFilesSaved(watch)) << "nothing changed yet";

    writeFile(directory.path / "water.tese", "new");
    writeFile(directory.path / "water.tese", "newer");
    writeFile(directory.path / "water.tese", "newest");
    Clock::time_point start = Clock::now();
    if (endsOfWritesAreTold) {
        EXPECT_TRUE(savedWithin(watch, 1000ms));
        EXPECT_LT(millisecondsSince(start), 90.0) << "a write that has ended is not waited for";
    } else {
        EXPECT_FALSE(shaderFilesSaved(watch)) << "the frames go on while a save settles";
        EXPECT_TRUE(savedWithin(watch, 1000ms));
        EXPECT_GE(millisecondsSince(start), 90.0);
    }
    EXPECT_FALSE(savedWithin(watch, 300ms)) << "one save, one reload";

    // A save still being written: where writes end visibly, each of them is seen; else it is waited for.
    std::thread editor([&] {
        for (int i = 0; i < 6; ++i) {
            writeFile(directory.path / "particle.comp", std::string(static_cast<size_t>(i), 'x'));
            std::this_thread::sleep_for(50ms);
        }
    });
    std::this_thread::sleep_for(20ms);
    start = Clock::now();
    EXPECT_TRUE(savedWithin(watch, 3000ms));
    if (endsOfWritesAreTold) {
        EXPECT_LT(millisecondsSince(start), 90.0);
    } else {
        EXPECT_GE(millisecondsSince(start), 300.0);
    }
    editor.join();
    savedWithin(watch, 300ms);

    // Saved by rename, as many editors do.
    writeFile(directory.path / ".particle.comp.tmp", "saved");
    start = Clock::now();
    std::filesystem::rename(directory.path / ".particle.comp.tmp", directory.path / "particle.comp");
    EXPECT_TRUE(savedWithin(watch, 1000ms));
    if (endsOfWritesAreTold) {
        EXPECT_LT(millisecondsSince(start), 90.0);
    }
    // Deleted: the first step of some saves, so the quiet time is waited for (the reload that follows
    // fails, but it is a change).
    start = Clock::now();
    std::filesystem::remove(directory.path / "water.tese");
    EXPECT_TRUE(savedWithin(watch, 1000ms));
    EXPECT_GE(millisecondsSince(start), 90.0);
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

// The shader directory renamed away (to a backup) and replaced by a copy: the copy at the path is watched,
// with a WARNING in between; saves into the backup no longer count.
TEST(ShaderWatch, ADirectoryMovedAwayAndReplacedIsWatchedAtItsPath) {
    TemporaryDirectory directory;
    const std::filesystem::path shaders = directory.path / "shaders";
    std::filesystem::create_directories(shaders);
    writeFile(shaders / "water.tese", "first");
    ShaderWatch watch = startShaderWatch(shaders.string(), {"water.tese"});
    testing::internal::CaptureStdout();
    std::error_code error;
    std::filesystem::rename(shaders, directory.path / "backup", error);
    if (error) {
        testing::internal::GetCapturedStdout();
        stopShaderWatch(watch);
        GTEST_SKIP() << "this system keeps a watched directory from being renamed: " << error.message();
    }
    std::filesystem::create_directories(shaders);
    writeFile(shaders / "water.tese", "copy");
    EXPECT_TRUE(savedWithin(watch, 2000ms)) << "the replacement may differ from the builds in use";
    savedWithin(watch, 300ms);
    writeFile(directory.path / "backup" / "water.tese", "edited in the backup");
    EXPECT_FALSE(savedWithin(watch, 500ms)) << "the backup is not watched";
    writeFile(shaders / "water.tese", "edited at the path");
    EXPECT_TRUE(savedWithin(watch, 2000ms));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("WARNING: Shader files in [" + shaders.string() + "] are not watched"),
              std::string::npos)
        << output;
    stopShaderWatch(watch);
}

// A file that a shader includes counts once it is named, in the directory or in a folder of it.
TEST(ShaderWatch, NamesGivenLaterAndInFoldersCount) {
    TemporaryDirectory directory;
    std::filesystem::create_directories(directory.path / "common");
    ShaderWatch watch = startShaderWatch(directory.path.string(), {"water.tese"});
    writeFile(directory.path / "lights.glsl", "x");
    writeFile(directory.path / "common" / "noise.glsl", "x");
    EXPECT_FALSE(savedWithin(watch, 300ms)) << "not named yet";
    setShaderWatchNames(watch, {"water.tese", "lights.glsl", "common/noise.glsl"});
    writeFile(directory.path / "lights.glsl", "y");
    EXPECT_TRUE(savedWithin(watch, 1000ms));
#ifndef _WIN32
    // Wine's directory watch does not tell of changes inside folders, where Windows' does: this part runs
    // on Linux alone.
    writeFile(directory.path / "common" / "noise.glsl", "y");
    EXPECT_TRUE(savedWithin(watch, 1000ms));
    writeFile(directory.path / "common" / "other.glsl", "y");
    EXPECT_FALSE(savedWithin(watch, 300ms));
#endif
    stopShaderWatch(watch);
}
