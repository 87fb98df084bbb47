/*
 * Keeps the map from names to task functions, which registration fills and a child looks up to run
 * its work, and packs several texts into one task input. Running a batch is sending it and
 * collecting it at once, through the system's own two functions.
 */
#include "IsolatedTasks.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <thread>

#include "IsolatedTasksInternal.h"

namespace {

// Built at the first call, so static initialisers in other source files can register tasks
// whatever order they run in.
std::map<std::string, IsolatedTask>& registry() {
    static std::map<std::string, IsolatedTask> tasks;
    return tasks;
}

} // namespace

std::vector<void (*)()>& isolatedHostPreparations() {
    static std::vector<void (*)()> preparations;
    return preparations;
}

std::string runRegisteredTask(const std::string& name, const std::string& input) {
    const auto found = registry().find(name);
    if (found == registry().end()) {
        throw std::runtime_error("no isolated task is named " + name);
    }
    return found->second(input);
}

size_t isolatedRunsAtOnce() {
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string packIsolatedParts(const std::vector<std::string>& parts) {
    std::string input;
    // The parts "ab" and "" take 8 + (8 + 2) + 8 = 26 bytes.
    putNumber(input, parts.size());
    for (const std::string& part : parts) {
        putText(input, part);
    }
    return input;
}

std::vector<std::string> unpackIsolatedParts(const std::string& input) {
    MessageReader reader{input};
    const uint64_t count = reader.number();
    std::vector<std::string> parts;
    for (uint64_t i = 0; i < count; ++i) {
        std::string part = reader.text();
        // A part cut short is dropped whole, and nothing after it is read.
        if (!reader.ok) {
            break;
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

bool registerIsolatedTask(const char* name, IsolatedTask task) {
    // A name registered twice keeps the later task.
    registry()[name] = task;
    return true;
}

std::vector<IsolatedResult> runIsolatedTasks(const std::vector<IsolatedRequest>& requests,
                                             std::chrono::milliseconds timeLimit, size_t atOnce) {
    return collectIsolatedTasks(sendIsolatedTasks(requests, timeLimit, atOnce));
}

void registerIsolatedHostPreparation(void (*prepare)()) {
    isolatedHostPreparations().push_back(prepare);
}
