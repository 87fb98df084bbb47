#pragma once
// Work that may crash or never end, such as a compiler fed a hostile file, runs by name in a child process,
// on a large stack and under a time limit, so that neither a crash nor an endless loop can take the program
// down. One implementation per system, chosen by the build:
// - Linux (IsolatedTasksLinux.cpp): a child forked from a large process pays for its size (the page tables
//   are copied at the fork and torn down at the exit, and every page the parent writes afterwards faults once
//   more), so a small helper process started early (the task host) forks the children instead, and the
//   program itself forks once.
// - Windows (IsolatedTasksWindows.cpp): each task is a fresh start of the program (CreateProcessW) in a job
//   object that ends it and anything it starts; a fresh start is cheap there, so there is no host.
// Work is named rather than passed as a closure because the child is not a copy of the program at the time
// of the request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct IsolatedResult {
    bool finished = false; // the work returned, and `output` holds what it produced
    std::string output;
    // Otherwise why not: "it ran longer than 20 s", "it ended by signal 11 (...)", "it ended by exception
    // 0xC0000005 (...)", "it failed with exit status 2"
    std::string failure;
};

// Stack of the thread that runs isolated work: room for the deepest recursion of a parser.
constexpr size_t isolatedStackBytes = size_t{1} << 30;

// How many children run at once by default: one per core.
size_t isolatedRunsAtOnce();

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

// Runs each request in a child of its own, up to `atOnce` side by side, and answers in their order. Each
// child's time limit counts from its own start; what a child writes to stdout or stderr reaches this
// process's streams. Where a task host is running, its children are forked by the host; otherwise (or when
// the host stopped answering) they are started by this process. Never throws for what happens in a child.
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
// process. Where the system has no host (Windows), this does nothing and isolatedTaskHostRunning stays
// false.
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
// Called first in main: where this start of the program was made to serve (a replacement host on Linux, one
// task on Windows), serves and never returns; otherwise notes that the program can serve, so that a
// replacement host is a fresh start of it (small, so its children are forked fast) rather than a fork of the
// large program, and so that a system without fork can run tasks at all.
void serveIsolatedTasksIfAsked();
// Runs in every host or task started afresh, before it takes work (as `prepare` does in a forked host).
void registerIsolatedHostPreparation(void (*prepare)());
