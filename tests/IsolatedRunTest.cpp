/*
 * Hands small lambdas to runIsolated and runIsolatedTogether and checks the IsolatedResult that
 * comes back: finished with the returned bytes in output, or not finished with the reason in
 * failure. The endings tried are a normal return, a signal, an exception and a time limit that
 * runs out. Further tests check what the work prints and, for several works, the order of the
 * results and that they overlap in time. A capture of stdout or stderr has to be taken back before
 * the next one on that stream starts.
 */
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "IsolatedRun.h"

namespace {
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Recursion that needs far more than the usual 8 MiB of stack; the volatile array keeps each frame real.
int recurse(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    // The addition comes after the inner call returns, so every level keeps its frame until then.
    // Each level adds only -1, 0 or 1, so a million levels cannot overflow the int.
    return depth == 0 ? frame[0] : recurse(depth - 1) + frame[0] % 2;
}
} // namespace

TEST(IsolatedRun, WorkThatReturnsHandsBackItsBytes) {
    // The explicit length, 5 + 1 + 8 = 14, keeps the zero byte and what follows it; built from the
    // bare literal, the string would end after "words".
    const IsolatedResult result = runIsolated([] { return std::string("words\0and more", 14); }, 10s);
    EXPECT_TRUE(result.finished) << result.failure;
    EXPECT_EQ(result.output, std::string("words\0and more", 14));
}

TEST(IsolatedRun, DeepRecursionHasRoomOnTheLargeStack) {
    // A million levels of at least 256 bytes each take 256 MB or more of stack.
    const IsolatedResult result = runIsolated([] { return std::to_string(recurse(1000000)); }, 60s);
    EXPECT_TRUE(result.finished) << result.failure;
}

TEST(IsolatedRun, CrashesEndlessWorkAndExceptionsAreFailuresNotSignals) {
    const struct {
        const char* name;
        std::function<std::string()> work;
        std::string failure;
        // Crashes get time for a sanitizer's report; the endless work is stopped at its limit.
        std::chrono::milliseconds limit = 10s;
    } cases[] = {
        {"segmentation fault",
         [] {
             std::raise(SIGSEGV);
             // Never reached, but it gives the lambda its std::string return type; without it the
             // type would be void and the lambda would not fit the work field.
             return std::string("never");
         },
         "it ended by signal 11 (Segmentation fault)"},
        {"abort",
         [] {
             std::abort();
             return std::string("never");
         },
         "it ended by signal 6 (Aborted)"},
        {"endless",
         [] {
             for (;;) {
                 std::this_thread::sleep_for(10ms);
             }
             return std::string();
         },
         "it ran longer than 0.5 s", 500ms},
        {"exception", []() -> std::string { throw std::runtime_error("no"); },
         "it failed with exit status 2"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        const IsolatedResult result = runIsolated(c.work, c.limit);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(result.finished) << c.name;
        // AddressSanitizer catches the crashes itself and exits with status 1 instead.
        EXPECT_TRUE(result.failure == c.failure ||
                    (sanitized && c.failure.starts_with("it ended by signal") &&
                     result.failure == "it failed with exit status 1"))
            << c.name << ": " << result.failure;
        EXPECT_TRUE(result.output.empty()) << c.name;
        // The run must also come back in time: the endless case within 0.5 + 5 s, the others, with
        // the default limit, within 15 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.limit + 5s) << c.name;
    }
}

// Work that throws is reported on a located ERROR line, as every other message of the program.
TEST(IsolatedRun, AThrowingWorkIsReportedOnALocatedLine) {
    // Sends out text buffered earlier, so that it cannot land in the capture ahead of the ERROR
    // line, which must start at position 0.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const IsolatedResult result =
        runIsolated([]() -> std::string { throw std::runtime_error("the input was cut short"); }, 10s);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result.finished);
    EXPECT_EQ(
        output.rfind(
            "ERROR:   Isolated work failed: the input was cut short (in IsolatedRunLinux.cpp at line #", 0),
        0u)
        << output;
}

TEST(IsolatedRun, WhatTheChildPrintsAppearsOnce) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    std::printf("before "); // buffered in the parent when the child starts
    runIsolated(
        [] {
            std::printf("child ");
            return std::string();
        },
        10s);
    std::printf("after");
    std::fflush(stdout);
    // "before " has no newline and still sits in the stdio buffer when the work starts. A child
    // that flushed an inherited copy of it would make it appear twice.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "before child after");
}

TEST(IsolatedRun, WorkRunTogetherAnswersInItsOwnOrderWithItsOwnFailures) {
    const std::vector<std::function<std::string()>> works = {
        [] { return std::string("first"); },
        [] {
            std::raise(SIGSEGV);
            return std::string("never");
        },
        [] {
            for (;;) {
                std::this_thread::sleep_for(10ms);
            }
            return std::string();
        },
        [] { return std::string(200000, 'x'); }, // more than a pipe holds
        [] { return std::string("last"); },
    };
    // One at a time, fewer at once than the five works, and more than there are: the results must
    // follow the order of the list each time.
    for (size_t atOnce : {size_t{1}, size_t{2}, size_t{8}}) {
        testing::internal::CaptureStderr();
        const std::vector<IsolatedResult> results = runIsolatedTogether(works, 1s, atOnce);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(results.size(), works.size()) << atOnce;
        EXPECT_EQ(results[0].output, "first") << atOnce;
        EXPECT_FALSE(results[1].finished) << atOnce;
        EXPECT_TRUE(results[1].output.empty()) << atOnce;
        EXPECT_EQ(results[2].failure, "it ran longer than 1 s") << atOnce;
        // A child blocks on a full pipe until someone reads, so this answer arrives whole only if
        // it is read while the child is still writing.
        EXPECT_EQ(results[3].output, std::string(200000, 'x')) << atOnce;
        EXPECT_EQ(results[4].output, "last") << atOnce;
        // With one at a time, the last two works start after the endless one has used up its 1 s,
        // so the limit must count for each work and not for the whole list.
        EXPECT_TRUE(results[0].finished && results[3].finished && results[4].finished) << atOnce;
    }
}

TEST(IsolatedRun, WorkRunTogetherRunsSideBySide) {
    // Each child leaves a mark and waits for the other's: they can only both finish if both run at once.
    char directory[] = "/tmp/isolated-together.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string marks[2] = {std::string(directory) + "/a", std::string(directory) + "/b"};
    const auto meetOther = [&](int self) {
        // self is copied because the parameter is gone once meetOther returns; marks outlives both
        // runs and can be held by reference.
        return [&, self]() -> std::string {
            std::fclose(std::fopen(marks[self].c_str(), "w"));
            while (access(marks[1 - self].c_str(), F_OK) != 0) {
                std::this_thread::sleep_for(5ms);
            }
            return "met";
        };
    };
    const std::vector<IsolatedResult> together = runIsolatedTogether({meetOther(0), meetOther(1)}, 10s, 2);
    EXPECT_EQ(together[0].output, "met") << together[0].failure;
    EXPECT_EQ(together[1].output, "met") << together[1].failure;
    // A mark left over from this run would let the first child below finish at once, without
    // meeting anyone.
    std::remove(marks[0].c_str());
    std::remove(marks[1].c_str());
    // One at a time, the first child waits in vain until its limit.
    const std::vector<IsolatedResult> inTurn = runIsolatedTogether({meetOther(0), meetOther(1)}, 300ms, 1);
    // Only the first result tells something: the second child starts later and can find the mark
    // the first one left behind.
    EXPECT_FALSE(inTurn[0].finished);
    std::remove(marks[0].c_str());
    std::remove(marks[1].c_str());
    // rmdir removes only an empty directory, so both marks have to go first.
    rmdir(directory);
}
