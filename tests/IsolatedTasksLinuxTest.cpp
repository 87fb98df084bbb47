#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "IsolatedTasks.h"
#include "TestBasics.h"

// The task host, which forks the children on Linux.
namespace {
using namespace std::chrono_literals;

// What the host prepared is seen by its tasks: the host's own memory, not this process's.
std::string preparedInHost = "not prepared";

std::string echo(const std::string& input) {
    return "echo " + input;
}
std::string crash(const std::string&) {
    std::raise(SIGSEGV);
    return "never";
}
std::string endless(const std::string&) {
    for (;;) {
        std::this_thread::sleep_for(10ms);
    }
}
std::string prepared(const std::string&) {
    return preparedInHost;
}
// Which process forked the child: the host's pid differs from this test's.
std::string forkedBy(const std::string&) {
    return std::to_string(getppid());
}

[[maybe_unused]] const bool registered =
    registerIsolatedTask("echo", echo) && registerIsolatedTask("crash", crash) &&
    registerIsolatedTask("endless", endless) && registerIsolatedTask("prepared", prepared) &&
    registerIsolatedTask("forked by", forkedBy);

const std::vector<IsolatedRequest> mixedRequests = {
    {"echo", "first"},      {"crash", ""}, {"endless", ""}, {"echo", std::string(300000, 'x')},
    {"no such task", "??"}, {"echo", ""},
};

void expectMixedResults(const std::vector<IsolatedResult>& results, const char* where) {
    ASSERT_EQ(results.size(), mixedRequests.size()) << where;
    EXPECT_EQ(results[0].output, "echo first") << where;
    EXPECT_FALSE(results[1].finished) << where;
    EXPECT_EQ(results[2].failure, "it ran longer than 1 s") << where;
    EXPECT_EQ(results[3].output, "echo " + std::string(300000, 'x')) << where;
    EXPECT_EQ(results[4].failure, "it failed with exit status 2") << where;
    EXPECT_EQ(results[5].output, "echo ") << where;
}

class IsolatedTasks : public testing::Test {
  protected:
    void TearDown() override { stopIsolatedTaskHost(); }
};
} // namespace

TEST_F(IsolatedTasks, AnswersAreTheSameFromTheHostAndFromThisProcess) {
    testing::internal::CaptureStderr();
    expectMixedResults(runIsolatedTasks(mixedRequests, 1s), "without a host");
    startIsolatedTaskHost([] { preparedInHost = "prepared"; });
    ASSERT_TRUE(isolatedTaskHostRunning());
    expectMixedResults(runIsolatedTasks(mixedRequests, 1s), "from the host");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(preparedInHost, "not prepared");
}

TEST_F(IsolatedTasks, TheHostForksTheChildrenWithWhatItPrepared) {
    startIsolatedTaskHost([] { preparedInHost = "prepared"; });
    const std::vector<IsolatedResult> results = runIsolatedTasks({{"prepared", ""}, {"forked by", ""}}, 10s);
    EXPECT_EQ(results[0].output, "prepared");
    EXPECT_NE(results[1].output, std::to_string(getpid()));
    stopIsolatedTaskHost();
    EXPECT_FALSE(isolatedTaskHostRunning());
    EXPECT_EQ(runIsolatedTasks({{"forked by", ""}}, 10s)[0].output, std::to_string(getpid()));
}

// A host that dies or stops answering is replaced at the next request, which it answers, after a WARNING.
TEST_F(IsolatedTasks, AHostThatDiedOrStoppedIsReplacedAtTheNextRequest) {
    for (const int signal : {SIGKILL, SIGSTOP}) {
        startIsolatedTaskHost([] {});
        ASSERT_EQ(runIsolatedTasks({{"echo", "alive"}}, 10s)[0].output, "echo alive");
        const pid_t host = std::stoi(runIsolatedTasks({{"forked by", ""}}, 10s)[0].output);
        ASSERT_GT(host, 1); // never the process group or every process
        testing::internal::CaptureStdout();
        kill(host, signal);
        std::this_thread::sleep_for(50ms);
        // A stopped host takes the request and never answers: its answer is waited for up to the limit. The
        // replacement is started by the thread that asks, as a reload's is, and outlives it.
        std::vector<IsolatedResult> waited;
        std::thread asking([&] { waited = runIsolatedTasks({{"echo", "again"}}, 1s); });
        asking.join();
        std::this_thread::sleep_for(100ms);
        const std::vector<IsolatedResult> after = runIsolatedTasks({{"forked by", ""}}, 10s);
        const std::string warning = testing::internal::GetCapturedStdout();
        EXPECT_EQ(waited[0].output, "echo again") << signal;
        EXPECT_TRUE(isolatedTaskHostRunning()) << signal;
        EXPECT_NE(std::stoi(after[0].output), host) << signal << ": the children come from a new host";
        EXPECT_NE(std::stoi(after[0].output), getpid()) << signal;
        EXPECT_NE(warning.find("WARNING: The helper process for isolated work"), std::string::npos)
            << warning;
        EXPECT_NE(warning.find("was replaced"), std::string::npos) << warning;
        EXPECT_EQ(occurrences(warning, "was replaced"), 1u) << "the replacement lives on: " << warning;
        stopIsolatedTaskHost();
    }
}
