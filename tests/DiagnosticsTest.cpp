#include <thread>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "Diagnostics.h"
#include "TestSupport.h"

TEST(Diagnostics, NamesEveryCoveredResultAndPrintsOthersAsNumbers) {
    const std::pair<int, const char*> cases[] = {{0, "VK_SUCCESS"},
                                                 {5, "VK_INCOMPLETE"},
                                                 {-4, "VK_ERROR_DEVICE_LOST"},
                                                 {-13, "VK_ERROR_UNKNOWN"},
                                                 {1000001003, "VK_SUBOPTIMAL_KHR"},
                                                 {1000297000, "VK_PIPELINE_COMPILE_REQUIRED_EXT"},
                                                 {-1000001004, "VK_ERROR_OUT_OF_DATE_KHR"},
                                                 {-1000069000, "VK_ERROR_OUT_OF_POOL_MEMORY"},
                                                 {-1000257000, "VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS"},
                                                 {-1000011001, "VK_ERROR_VALIDATION_FAILED_EXT"},
                                                 {6, "6"},
                                                 {-14, "-14"},
                                                 {-1000000002, "-1000000002"}};
    for (const auto& [code, name] : cases) {
        EXPECT_STREQ(vulkanResultName(static_cast<VkResult>(code)), name) << code;
    }
}

TEST(Diagnostics, CutsTheSourcePathAtEitherSeparator) {
    // Backslashes are cut on every platform, not just on Windows.
    EXPECT_STREQ(sourceBaseName("C:\\src\\Main.cpp"), "Main.cpp");
    EXPECT_STREQ(sourceBaseName("/home/build/src/Main.cpp"), "Main.cpp");
    EXPECT_STREQ(sourceBaseName("Main.cpp"), "Main.cpp");
    // Nothing follows the last separator, so the result is an empty string, not the directory
    // name.
    EXPECT_STREQ(sourceBaseName("C:\\src\\"), "");
}

TEST(Diagnostics, CheckLinesComeOutBeforeAFollowingErrorLine) {
    const std::string output = captureOutput([] {
        checkVulkanResult(VK_SUCCESS, "/a/b/Main.cpp", 12);
        checkVulkanResult(VK_SUBOPTIMAL_KHR, "/a/b/Main.cpp", 13);
        // Prints nothing: VK_INCOMPLETE is a positive status, not an error, and this function
        // reports failures alone. checkVulkanResult also logs statuses that are not errors, as
        // CHECK lines.
        checkVulkanFailure(VK_INCOMPLETE, "/a/b/Main.cpp", 14);
        // Logs an ERROR line and returns. An exception here would pass through captureOutput and
        // fail the test.
        checkVulkanResult(VK_ERROR_DEVICE_LOST, "/a/b/Main.cpp", 15);
    });
    EXPECT_EQ(output,
              "CHECK:   Vulkan operation returned status code: VK_SUCCESS (in Main.cpp at line #12)\n"
              "CHECK:   Vulkan operation returned status code: VK_SUBOPTIMAL_KHR (in Main.cpp at line #13)\n"
              "ERROR:   Vulkan operation was not successful with error code VK_ERROR_DEVICE_LOST "
              "(in Main.cpp at line #15)\n");
}

TEST(Diagnostics, FatalErrorLogsAndThrowsTheBareMessage) {
    std::string message;
    const std::string output = captureOutput([&] {
        try {
            fatalError("Something broke", "x/Utils.cpp", 7);
        } catch (const FatalError& error) {
            message = error.what();
        }
    });
    // The exception carries the message alone; the prefix and source location appear only in the
    // log line.
    EXPECT_EQ(message, "Something broke");
    EXPECT_EQ(output, "ERROR:   Something broke (in Utils.cpp at line #7)\n");
}

TEST(Diagnostics, LogLevelsAndGlfwErrorLine) {
    const std::string output = captureOutput([] {
        writeLogLine(LogLevel::Log, "a", "f.cpp", 1);
        writeLogLine(LogLevel::Warning, "b", "f.cpp", 2);
        onGlfwError(65544, "No display");
    });
    // Prefixes are padded to nine characters so that messages line up. The GLFW callback has no
    // source location to add.
    EXPECT_EQ(output, "LOG:     a (in f.cpp at line #1)\nWARNING: b (in f.cpp at line #2)\n"
                      "GLFW error 65544: No display\n");
}

namespace {
// The cleanup is a plain function pointer and cannot capture anything, so the count has to live
// outside the test.
int cleanups = 0;
void countCleanup() {
    ++cleanups;
}
} // namespace

TEST(Diagnostics, FatalErrorRunsItsCleanupBeforeThrowing) {
    const FatalErrorCleanup previous = setFatalErrorCleanup(countCleanup);
    cleanups = 0;
    // The exception leaves through captureOutput, so the count below shows that the cleanup had
    // run by then.
    EXPECT_THROW(captureOutput([] { fatalError("x", "f.cpp", 1); }), FatalError);
    EXPECT_EQ(cleanups, 1);
    setFatalErrorCleanup(previous);
    // The program's own cleanup terminates GLFW.
    EXPECT_EQ(previous, &glfwTerminate);
}

// On another thread (a reload's) a fatal error ends that work alone: the window library, which belongs to the
// thread that started the program, is left as it is; the error is still logged and thrown there.
TEST(Diagnostics, AFatalErrorOnAnotherThreadLeavesTheCleanupToTheProgramsThread) {
    const FatalErrorCleanup previous = setFatalErrorCleanup(countCleanup);
    cleanups = 0;
    std::string message;
    const std::string output = captureOutput([&] {
        std::thread worker([&] {
            try {
                fatalError("a build failed", "f.cpp", 1);
            } catch (const FatalError& error) {
                message = error.what();
            }
        });
        worker.join();
    });
    setFatalErrorCleanup(previous);
    EXPECT_EQ(cleanups, 0);
    EXPECT_EQ(message, "a build failed");
    EXPECT_NE(output.find("ERROR:   a build failed (in f.cpp at line #1)"), std::string::npos) << output;
}

// Our own calls that nothing may go on from: a result other than success ends in the fatal error, naming the
// step and the result; success says nothing.
TEST(Diagnostics, ARequiredVulkanSuccessStopsOnAnyOtherResult) {
    EXPECT_EQ(captureOutput([] { REQUIRE_VULKAN_SUCCESS(VK_SUCCESS, "make it"); }), "");
    for (const VkResult result : {VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_NOT_READY, VK_ERROR_DEVICE_LOST}) {
        EXPECT_EQ(fatalMessage([&] { REQUIRE_VULKAN_SUCCESS(result, "make it"); }),
                  std::string("Unable to make it: ") + vulkanResultName(result));
    }
}

// Outside text in a message (an argument, a path, a file's contents) can carry line breaks, terminal
// controls and bytes that are not UTF-8: none of it can make a line of its own that reads as a message, move
// the cursor, or leave malformed text in the log. Well-formed characters of any language stay.
TEST(Diagnostics, OutsideTextInALogLineIsShownPrintable) {
    const struct {
        std::string message;
        std::string shown;
    } cases[] = {
        {"file [a\nERROR:   forged]", "file [a\n         ERROR:   forged]"},
        {"two lines\n         as written", "two lines\n         as written"},
        {"ends in a break\n", "ends in a break\n         "},
        {"bell\a, escape\x1b[2J, return\r, delete\x7f", "bell?, escape?[2J, return?, delete?"},
        {"tab\tkept", "tab\tkept"},
        {"C1 \xc2\x9b control", "C1 ? control"},
        {"caf\xc3\xa9, \xe6\xb0\xb4, \xf0\x9f\x8c\x8a", "caf\xc3\xa9, \xe6\xb0\xb4, \xf0\x9f\x8c\x8a"},
        {"cut \xe6\xb0", "cut ??"},
        {"lone \x80 and \xff", "lone ? and ?"},
        {"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong ??, surrogate ???"},
        {std::string("nul \0 byte", 10), "nul ? byte"},
    };
    for (const auto& c : cases) {
        const std::string output =
            captureOutput([&] { writeLogLine(LogLevel::Error, c.message, "f.cpp", 1); });
        EXPECT_EQ(output, "ERROR:   " + c.shown + " (in f.cpp at line #1)\n") << c.shown;
    }
}

TEST(Diagnostics, AnExcerptIsCutBetweenCharacters) {
    const struct {
        std::string text;
        size_t limit;
        std::string shown;
    } cases[] = {
        {"short", 40, "short"},
        {"abcdef", 3, "abc..."},
        {"ab\xc3\xa9z", 3, "ab..."}, // the cut would fall inside the é
        {"ab\xc3\xa9z", 4, "ab\xc3\xa9..."},
        {"a\nb", 40, "a?b"},
        {"", 5, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printableExcerpt(c.text, c.limit), c.shown) << c.text;
    }
}
