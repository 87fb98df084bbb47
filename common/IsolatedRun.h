#pragma once
// Isolated work on Linux: a closure runs in a forked child process on a large stack and under a time limit,
// so that neither a signal nor an endless loop can take the program down. The task host (IsolatedTasks) is
// built on it; a system without fork starts named tasks instead.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "IsolatedTasks.h"

// Runs `work` in a forked child (on a thread with isolatedStackBytes of stack) and returns its result. A
// child that is still running after `timeLimit` is killed. Output written to stdout or stderr by the child
// reaches the same streams as the parent's. Never throws for what happens inside the child.
IsolatedResult runIsolated(const std::function<std::string()>& work, std::chrono::milliseconds timeLimit);

// Runs each work as runIsolated does, up to `atOnce` children side by side, and returns the results in the
// order of `works`. Each child's time limit counts from its own start.
std::vector<IsolatedResult> runIsolatedTogether(const std::vector<std::function<std::string()>>& works,
                                                std::chrono::milliseconds timeLimit,
                                                size_t atOnce = isolatedRunsAtOnce());
