// Reading and writing files and putting them in place: modules each system implements on its own, held to the
// same behaviour and messages on every system.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "FileInput.h"
#include "FilePlacement.h"
#include "TestBasics.h"

namespace fs = std::filesystem;

namespace {

// A folder whose name is not ASCII: a project under one must work like any other.
const std::string wideName = "d\xC3\xA9j\xC3\xA0-\xE6\x97\xA5\xE6\x9C\xAC";

// The functions under test take and return paths as UTF-8 text, while the tests build theirs as
// fs::path. Paths cross over here, and pathFromUtf8 takes them back.
std::string utf8(const fs::path& path) {
    return utf8FromPath(path);
}

} // namespace

// Each row gives a path and a cap, and whether the read should succeed. The cap is inclusive:
// "twelve bytes" is 12 bytes long, so a cap of 12 reads it and a cap of 11 refuses it. An empty
// file is a successful read of nothing, not a failure.
TEST(FileInput, ReadsOnlyRegularFilesWithinTheirCapAndSaysWhyNot) {
    TemporaryDirectory directory;
    writeFile(directory.path / "small.txt", "twelve bytes");
    writeFile(directory.path / "empty.txt", "");
    fs::create_directories(directory.path / "folder");
    const struct {
        const char* name;
        fs::path path;
        size_t cap;
        bool read;
        // For a row that reads, this is the whole contents. Otherwise only the start is compared,
        // so the missing file's row stops at the open parenthesis and leaves the detail after it
        // unchecked.
        std::string contentsOrReason; // the start of the reason
    } cases[] = {
        {"a small file", directory.path / "small.txt", 100, true, "twelve bytes"},
        {"a file at its cap", directory.path / "small.txt", 12, true, "twelve bytes"},
        {"an empty file", directory.path / "empty.txt", 100, true, ""},
        {"a file over its cap", directory.path / "small.txt", 11, false, "it is larger than 11 bytes"},
        {"a missing file", directory.path / "none.txt", 100, false, "it cannot be opened ("},
        {"a directory", directory.path / "folder", 100, false, "it is not a regular file"},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that a refused read has to clear it: the failing rows expect an
        // empty string, and text from an earlier use must not pass for the file's contents.
        std::string contents = "left over";
        std::string reason;
        EXPECT_EQ(readRegularFile(utf8(c.path), c.cap, contents, reason), c.read) << c.name << ": " << reason;
        if (c.read) {
            EXPECT_EQ(contents, c.contentsOrReason) << c.name;
        } else {
            // rfind with position 0 can match only at the start, so a result of 0 means that the
            // reason begins with the expected text.
            EXPECT_EQ(reason.rfind(c.contentsOrReason, 0), 0u) << c.name << ": " << reason;
            EXPECT_EQ(contents, "") << c.name;
        }
    }
    EXPECT_TRUE(isRegularFile(utf8(directory.path / "small.txt")));
    EXPECT_FALSE(isRegularFile(utf8(directory.path / "folder")));
    EXPECT_FALSE(isRegularFile(utf8(directory.path / "none.txt")));
}

TEST(FileInput, TemporaryFilesAreNewEachTimeAndLeaveNothingWhenTheyCannotBeMade) {
    TemporaryDirectory directory;
    std::set<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        std::string failure;
        const std::string path =
            writeTemporaryFile(utf8(directory.path), ".part.", "bytes " + std::to_string(i), failure);
        // An empty path is how a failure is reported, so the checks below would have no file to
        // look at.
        ASSERT_FALSE(path.empty()) << failure;
        EXPECT_EQ(fs::path(path).filename().string().rfind(".part.", 0), 0u) << path;
        EXPECT_EQ(readFile(pathFromUtf8(path)), "bytes " + std::to_string(i));
        paths.insert(path);
    }
    // The set drops duplicates, so 20 entries after 20 calls means that every name was different.
    // The earlier files are still in place while the later ones are made.
    EXPECT_EQ(paths.size(), 20u) << "no name is given twice";

    std::string failure;
    const fs::path missing = directory.path / "missing";
    EXPECT_EQ(writeTemporaryFile(utf8(missing), ".part.", "x", failure), "");
    EXPECT_EQ(failure.rfind("no file can be made in [" + utf8(missing) + "]: ", 0), 0u) << failure;
    // The missing folder must not be created as a side effect of the failed attempt.
    EXPECT_FALSE(fs::exists(missing));
}

TEST(FileInput, CreatingAnewRefusesANameThatIsTaken) {
    TemporaryDirectory directory;
    writeFile(directory.path / "taken", "mine");
    std::string reason;
    bool taken = false;
    OpenedFile file =
        openFile(utf8(directory.path / "taken"), FileOpening::CreatingAnew, reason, nullptr, &taken);
    EXPECT_FALSE(file.isOpen());
    // The flag tells a name collision apart from other reasons for not opening, so a caller can
    // react to that case alone.
    EXPECT_TRUE(taken) << reason;
    EXPECT_EQ(readFile(directory.path / "taken"), "mine");

    // The flag is still true from the refused call, so the check below also proves that a
    // successful open resets it.
    file = openFile(utf8(directory.path / "free"), FileOpening::CreatingAnew, reason, nullptr, &taken);
    ASSERT_TRUE(file.isOpen()) << reason;
    EXPECT_FALSE(taken);
    EXPECT_TRUE(writeToFile(file, "new", 3, reason)) << reason;
    EXPECT_TRUE(closeFile(file, reason)) << reason;
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readFile(directory.path / "free"), "new");
}

// Writing empties a file that is there (a shorter picture over a longer one leaves nothing of the old).
TEST(FileInput, WritingEmptiesTheFileFirst) {
    TemporaryDirectory directory;
    // The old contents are 100 bytes and the new ones 3: without emptying, 97 bytes of 'o' would
    // follow "new".
    writeFile(directory.path / "picture.ppm", std::string(100, 'o'));
    std::string reason;
    OpenedFile file = openFile(utf8(directory.path / "picture.ppm"), FileOpening::Writing, reason);
    ASSERT_TRUE(file.isOpen()) << reason;
    EXPECT_TRUE(writeToFile(file, "new", 3, reason));
    EXPECT_TRUE(closeFile(file, reason));
    EXPECT_EQ(readFile(directory.path / "picture.ppm"), "new");
    EXPECT_FALSE(openFile(utf8(directory.path), FileOpening::Writing, reason).isOpen());
    EXPECT_EQ(reason, "it is not a regular file");
}

TEST(FilePlacement, ReplacingTakesTheNameAndPlacingNeverDoes) {
    TemporaryDirectory directory;
    const fs::path target = directory.path / "cache.bin";
    writeFile(target, "old");
    writeFile(directory.path / "new", "new");
    // Both placing functions return the reason for a failure, and an empty string means success.
    // The source is moved rather than copied, so its old name is gone afterwards.
    EXPECT_EQ(replaceFileWith(utf8(directory.path / "new"), utf8(target)), "");
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(fs::exists(directory.path / "new"));

    writeFile(directory.path / "other", "other");
    bool taken = false;
    EXPECT_NE(placeFileWithoutReplacing(utf8(directory.path / "other"), utf8(target), taken), "");
    EXPECT_TRUE(taken);
    EXPECT_EQ(readFile(target), "new") << "a taken name keeps its file";
    // This call uses the same source again, so it also shows that the refusal above left "other"
    // in place.
    EXPECT_EQ(placeFileWithoutReplacing(utf8(directory.path / "other"), utf8(directory.path / "free"), taken),
              "");
    EXPECT_FALSE(taken);
    EXPECT_EQ(readFile(directory.path / "free"), "other");
    EXPECT_FALSE(fs::exists(directory.path / "other"));

    removeOwnFile(utf8(directory.path / "free"));
    removeOwnFile(utf8(directory.path / "free")); // already gone: quiet
    EXPECT_FALSE(fs::exists(directory.path / "free"));
}

TEST(FileInput, PathsOutsideAsciiWorkThroughout) {
    TemporaryDirectory directory;
    const fs::path folder = directory.path / pathFromUtf8(wideName);
    fs::create_directories(folder);
    const std::string folderText = utf8(folder);
    EXPECT_NE(folderText.find(wideName), std::string::npos) << "read back as UTF-8";
    std::string failure;
    const std::string temporary = writeTemporaryFile(folderText, ".part.", "contents", failure);
    ASSERT_FALSE(temporary.empty()) << failure;
    // The path is joined as UTF-8 text with a forward slash on every system, so the functions must
    // accept that separator.
    const std::string target = folderText + "/" + wideName + ".txt";
    EXPECT_EQ(replaceFileWith(temporary, target), "");
    EXPECT_TRUE(isRegularFile(target));
    EXPECT_TRUE(isReadableRegularFile(target));
    std::string contents;
    std::string reason;
    EXPECT_TRUE(readRegularFile(target, 100, contents, reason)) << reason;
    EXPECT_EQ(contents, "contents");
    // Looks the file up through the filesystem library, independently of the functions under test.
    // If they all misread the name in the same way, they would still agree with each other, but
    // this check would fail.
    EXPECT_TRUE(fs::exists(folder / pathFromUtf8(wideName + ".txt")));
}
