#pragma once
// Work that may crash or never end, such as a compiler fed a hostile file, runs in a child process on a large
// stack and under a time limit, so that neither a signal nor an endless loop can take the program down.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct IsolatedResult {
    bool finished = false; // the work returned, and `output` holds what it produced
    std::string output;
    std::string failure; // otherwise why not: "it ran longer than 20 s", "it ended by signal 11 (...)"
};

// Stack of the thread that runs isolated work: room for the deepest recursion of a parser.
constexpr size_t isolatedStackBytes = size_t{1} << 30;

// Runs `work` in a forked child (on a thread with isolatedStackBytes of stack) and returns its result. A
// child that is still running after `timeLimit` is killed. Output written to stdout or stderr by the child
// reaches the same streams as the parent's. Never throws for what happens inside the child.
IsolatedResult runIsolated(const std::function<std::string()>& work, std::chrono::milliseconds timeLimit);

// How many children runIsolatedTogether keeps running at once by default: one per core.
size_t isolatedRunsAtOnce();

// Runs each work as runIsolated does, up to `atOnce` children side by side, and returns the results in the
// order of `works`. Each child's time limit counts from its own start.
std::vector<IsolatedResult> runIsolatedTogether(const std::vector<std::function<std::string()>>& works,
                                                std::chrono::milliseconds timeLimit,
                                                size_t atOnce = isolatedRunsAtOnce());
