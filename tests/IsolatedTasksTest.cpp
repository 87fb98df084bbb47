#include <csignal>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "IsolatedTasks.h"
#include "TestBasics.h"

namespace {
using namespace std::chrono_literals;

// A sanitizer catches the crash itself, reports it and exits with a status of its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
// ThreadSanitizer keeps a call stack of its own for every thread, which a million frames overflow.
#if defined(__SANITIZE_THREAD__)
constexpr const char* deepRecursion = "10000";
#else
constexpr const char* deepRecursion = "1000000";
#endif

std::string echo(const std::string& input) {
    return "echo " + input;
}
std::string crash(const std::string&) {
    *static_cast<volatile int*>(nullptr) = 1;
    return "never";
}
std::string endless(const std::string&) {
    for (;;) {
        std::this_thread::sleep_for(10ms);
    }
}
std::string throws(const std::string&) {
    throw std::runtime_error("the input was cut short");
}
std::string aborts(const std::string&) {
    std::abort();
}
// Recursion that needs far more than a thread's usual stack; the volatile array keeps each frame real.
int recurse(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    return depth == 0 ? frame[0] : recurse(depth - 1) + frame[0] % 2;
}
std::string deep(const std::string& input) {
    return recurse(std::stoi(input)) >= 0 ? "deep enough" : "never";
}

[[maybe_unused]] const bool registered =
    registerIsolatedTask("echo", echo) && registerIsolatedTask("crash", crash) &&
    registerIsolatedTask("endless", endless) && registerIsolatedTask("throws", throws) &&
    registerIsolatedTask("aborts", aborts) && registerIsolatedTask("deep", deep);

class IsolatedTasks : public testing::Test {
  protected:
    void TearDown() override { stopIsolatedTaskHost(); }
};
} // namespace

// Each kind of ending is a result, never a crash of this process: what a task returns, including any bytes,
// a crash, an abort, an exception, an endless loop, a name nobody registered; and a recursion that needs the
// large stack has it.
TEST_F(IsolatedTasks, EveryEndingOfATaskIsAResult) {
    const struct {
        IsolatedRequest request;
        bool finished;
        std::string output;  // when finished
        std::string failure; // its start, when not
    } cases[] = {
        {{"echo", std::string("words\0and more", 14)},
         true,
         "echo " + std::string("words\0and more", 14),
         ""},
        {{"echo", std::string(300000, 'x')}, true, "echo " + std::string(300000, 'x'), ""},
        {{"echo", ""}, true, "echo ", ""},
        {{"deep", deepRecursion}, true, "deep enough", ""},
        {{"crash", ""}, false, "", sanitized ? "it " : "it ended by "},
        {{"aborts", ""}, false, "", "it "},
        {{"throws", ""}, false, "", "it failed with exit status 2"},
        {{"no such task", "??"}, false, "", "it failed with exit status 2"},
        {{"endless", ""}, false, "", "it ran longer than 2 s"},
    };
    std::vector<IsolatedRequest> requests;
    for (const auto& c : cases) {
        requests.push_back(c.request);
    }
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const std::vector<IsolatedResult> results = runIsolatedTasks(requests, 2s);
    const std::string output =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(results[i].finished, c.finished) << c.request.task << ": " << results[i].failure;
        if (c.finished) {
            EXPECT_EQ(results[i].output, c.output) << c.request.task;
        } else {
            EXPECT_EQ(results[i].failure.rfind(c.failure, 0), 0u)
                << c.request.task << ": " << results[i].failure;
            EXPECT_EQ(results[i].output, "") << c.request.task;
        }
    }
    EXPECT_NE(output.find("Isolated work failed: the input was cut short"), std::string::npos) << output;
    EXPECT_NE(output.find("Isolated work failed: no isolated task is named no such task"), std::string::npos)
        << output;
}

// The program ending gives up on a host that does not answer at once, instead of after its time limit.
TEST_F(IsolatedTasks, AbandonedWaitsEndAtOnce) {
    startIsolatedTaskHost([] {});
    const IsolatedBatch batch = sendIsolatedTasks({{"endless", ""}}, 20s);
    std::thread ending([] {
        std::this_thread::sleep_for(100ms);
        abandonIsolatedWaits(true);
    });
    const auto start = std::chrono::steady_clock::now();
    const std::vector<IsolatedResult> results = collectIsolatedTasks(batch);
    ending.join();
    abandonIsolatedWaits(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].finished);
}

// With a host where the system has one, and without.
TEST_F(IsolatedTasks, BatchesSentAheadAreCollectedInAnyOrder) {
    for (const bool withHost : {false, true}) {
        if (withHost) {
            startIsolatedTaskHost([] {});
        }
        const IsolatedBatch first = sendIsolatedTasks({{"echo", "a"}, {"echo", "b"}}, 10s);
        const IsolatedBatch second = sendIsolatedTasks({{"echo", "c"}}, 10s);
        const IsolatedBatch third = sendIsolatedTasks({{"echo", "d"}}, 10s);
        EXPECT_EQ(collectIsolatedTasks(third)[0].output, "echo d") << withHost;
        EXPECT_EQ(collectIsolatedTasks(first)[1].output, "echo b") << withHost;
        EXPECT_EQ(collectIsolatedTasks(second)[0].output, "echo c") << withHost;
    }
}

TEST_F(IsolatedTasks, LargeAnswersAndLargeRequestsCrossWithoutWaitingOnEachOther) {
    startIsolatedTaskHost([] {});
    const bool withHost = isolatedTaskHostRunning(); // a system may start each task afresh, without one
    // The first answer fills the way back while the second request fills the way there.
    const std::string large(8 << 20, 'x');
    const IsolatedBatch first = sendIsolatedTasks({{"echo", large}}, 1s);
    const IsolatedBatch second = sendIsolatedTasks({{"echo", large}}, 1s);
    EXPECT_EQ(collectIsolatedTasks(first)[0].output.size(), large.size() + 5);
    EXPECT_EQ(collectIsolatedTasks(second)[0].output.size(), large.size() + 5);
    EXPECT_EQ(isolatedTaskHostRunning(), withHost) << "a host that stopped answering is given up";
}
