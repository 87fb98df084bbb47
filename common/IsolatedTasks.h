#pragma once
// Isolated work by name. A child forked from a large process pays for its size: the page tables are copied at
// the fork and torn down at the exit, and every page the parent writes afterwards faults once more. A small
// helper process started early (the task host) forks the children instead, so the program itself forks once.
// Work is named rather than passed as a closure because the host was forked before the closure existed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IsolatedRun.h"

// A task turns its input into its output; it runs in a child process, where it may crash or never end.
using IsolatedTask = std::string (*)(const std::string& input);

// Makes `task` known under `name` in this process and in every host started afterwards. Returns true, so that
// a module can register its tasks from a static initialiser.
bool registerIsolatedTask(const char* name, IsolatedTask task);

// A task's input or output of several parts, each with its length, so that any bytes may stand in any part.
std::string packIsolatedParts(const std::vector<std::string>& parts);
// The parts again; fewer than were packed when the input is cut short.
std::vector<std::string> unpackIsolatedParts(const std::string& input);

struct IsolatedRequest {
    std::string task; // a registered name
    std::string input;
};

// Runs each request as runIsolatedTogether runs its works, and answers in their order. Where a task host is
// running, its children are forked by the host; otherwise (or when the host stopped answering) by this
// process.
std::vector<IsolatedResult> runIsolatedTasks(const std::vector<IsolatedRequest>& requests,
                                             std::chrono::milliseconds timeLimit,
                                             size_t atOnce = isolatedRunsAtOnce());

// Requests sent ahead of need: the host works on them while this process goes on, and their answers are
// collected when they are needed. Without a host they run at collection.
struct IsolatedBatch {
    uint64_t id = 0; // 0: not sent to a host
    std::vector<IsolatedRequest> requests;
    std::chrono::milliseconds timeLimit{0};
    size_t atOnce = 1;
};
IsolatedBatch sendIsolatedTasks(std::vector<IsolatedRequest> requests, std::chrono::milliseconds timeLimit,
                                size_t atOnce = isolatedRunsAtOnce());
// The answers of a batch, in the order of its requests. Each batch is collected once.
std::vector<IsolatedResult> collectIsolatedTasks(const IsolatedBatch& batch);

// Forks the task host; `prepare` runs in the host first, e.g. to build tables every task would otherwise
// build again. Call it while the process is small, before windows and devices. The host ends with this
// process.
void startIsolatedTaskHost(const std::function<void()>& prepare);
bool isolatedTaskHostRunning();
// The host's process id; -1 when none runs.
int isolatedTaskHostPid();
// Ends the host and waits for it. Requests after this fork from this process again. A host that dies or
// stops answering, by contrast, is replaced at the next request, after a WARNING line.
void stopIsolatedTaskHost();
// While `abandon` is true, every wait for the host gives up at once (the program is ending, and a reload
// waiting on a compile must not keep it): the answers are failures.
void abandonIsolatedWaits(bool abandon);
// Called first in main: where this start of the program is a replacement host, serves tasks and never
// returns; otherwise notes that the program can serve as one, so that a replacement host is a fresh start
// of it (small, so its children are forked fast) rather than a fork of the large program.
void serveIsolatedTasksIfAsked();
// Runs in every host started afresh, before it takes work (as `prepare` does in a forked one).
void registerIsolatedHostPreparation(void (*prepare)());
