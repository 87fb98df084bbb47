/*
 * Checks that the shader watch follows symbolic links to the files they point at. Each test
 * changes files in a temporary directory and polls the watch with savedWithin: up to 1000 ms where
 * a save is expected, 300 ms where none may come. A report must be used up before the next check,
 * or it would be taken for the next change.
 */
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "ShaderWatch.h"
#include "ShaderWatchPolling.h"
#include "TestBasics.h"

// What the watch does on Linux alone.
using namespace std::chrono_literals;

// A shader file that is a symbolic link: edits of its target are seen, wherever the target lives.
TEST(ShaderWatch, EditsOfALinksTargetAreSeen) {
    TemporaryDirectory directory;
    std::filesystem::create_directories(directory.path / "shaders");
    std::filesystem::create_directories(directory.path / "elsewhere");
    writeFile(directory.path / "elsewhere" / "mine.tese", "first");
    // A relative target counts from the folder of the link, hence the "../".
    std::filesystem::create_symlink("../elsewhere/mine.tese", directory.path / "shaders" / "water.tese");
    // The watch knows the name water.tese only, while the file that is edited is called mine.tese
    // in another folder.
    ShaderWatch watch = startShaderWatch((directory.path / "shaders").string(), {"water.tese"});
    // Lies in the same folder as the target, so it shows that the file is watched and not all that
    // happens around it.
    writeFile(directory.path / "elsewhere" / "other.tese", "not watched");
    EXPECT_FALSE(savedWithin(watch, 300ms));
    writeFile(directory.path / "elsewhere" / "mine.tese", "edited");
    EXPECT_TRUE(savedWithin(watch, 1000ms));
    stopShaderWatch(watch);
}

// A shader file that becomes a link, points elsewhere, or stops being one is watched where it now is.
TEST(ShaderWatch, AFileThatBecomesALinkOrChangesItsTargetIsFollowed) {
    namespace fs = std::filesystem;
    TemporaryDirectory directory;
    fs::create_directories(directory.path / "shaders");
    fs::create_directories(directory.path / "first");
    fs::create_directories(directory.path / "second");
    const fs::path file = directory.path / "shaders" / "water.tese";
    writeFile(file, "plain");
    writeFile(directory.path / "first" / "mine.tese", "first");
    writeFile(directory.path / "second" / "mine.tese", "second");
    ShaderWatch watch = startShaderWatch((directory.path / "shaders").string(), {"water.tese"});
    // The link is made under another name and renamed over the file, because create_symlink fails
    // on a name that exists. The rename replaces it in one step, so the watched name is never
    // missing.
    const auto relink = [&](const fs::path& target) {
        const fs::path temporary = directory.path / "shaders" / ".water.tese.link";
        fs::create_symlink(target, temporary);
        fs::rename(temporary, file);
    };
    // Each step starts from the state the one before it left, so their order matters.
    const struct {
        const char* step;
        std::function<void()> change;
        fs::path watchedTarget; // edits of it count afterwards (empty: none outside the directory)
        fs::path formerTarget;  // edits of it no longer count
    } steps[] = {
        {"becomes a link", [&] { relink("../first/mine.tese"); }, directory.path / "first" / "mine.tese", {}},
        {"points elsewhere", [&] { relink("../second/mine.tese"); }, directory.path / "second" / "mine.tese",
         directory.path / "first" / "mine.tese"},
        {"stops being one",
         [&] {
             // The link has to go first: writing to it would follow it and change second/mine.tese
             // instead.
             fs::remove(file);
             writeFile(file, "plain again");
         },
         {},
         directory.path / "second" / "mine.tese"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        EXPECT_TRUE(savedWithin(watch, 1000ms)) << "the change itself is a save";
        // The result is not used. One change can be reported more than once, and this takes up the
        // rest before silence is checked.
        savedWithin(watch, 300ms);
        if (!step.formerTarget.empty()) {
            // Done before the new target is edited, so a report here can only come from the former
            // one.
            writeFile(step.formerTarget, "edited");
            EXPECT_FALSE(savedWithin(watch, 300ms)) << "the former target";
        }
        if (!step.watchedTarget.empty()) {
            writeFile(step.watchedTarget, "edited");
            EXPECT_TRUE(savedWithin(watch, 1000ms)) << "the new target";
        }
    }
    // The file is a plain one again after the last step, and an ordinary edit of it must count as
    // before.
    writeFile(file, "edited in place");
    EXPECT_TRUE(savedWithin(watch, 1000ms));
    stopShaderWatch(watch);
}
