#include "IsolatedTasks.h"
#include "IsolatedRun.h"
#include "IsolatedTasksInternal.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "Diagnostics.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct TaskHost {
    pid_t pid = -1;
    bool wanted = false; // started and not stopped on purpose: a host that fails is replaced
    std::function<void()> prepare;
    int socket = -1;
    size_t requestsAwaited = 0;
    std::deque<uint64_t> awaited;                            // sent, answer not read yet, in order
    std::map<uint64_t, std::vector<IsolatedResult>> arrived; // read, not collected yet
};

// Batch numbers are never reused, not even by a later host.
uint64_t lastBatchSent = 0;

TaskHost& host() {
    static TaskHost running;
    return running;
}

// The host is asked from the thread that draws at start-up and from a reload's thread later.
std::recursive_mutex& hostMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Set when the program ends: a wait for the host gives up at once instead of after its time limit.
std::atomic<bool> waitsAbandoned{false};

// Whether this program serves as a host when started again with the variables below (its main asks first).
bool canServeAsHost = false;
constexpr const char* hostSocketVariable = "MOSSGLEN_ISOLATED_TASK_HOST_SOCKET";
constexpr const char* hostParentVariable = "MOSSGLEN_ISOLATED_TASK_HOST_PARENT";
constexpr int hostSocketDescriptor = 3;

bool sendAll(int socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // No SIGPIPE when the other side has gone: that is a failed send, nothing more.
        const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `count` bytes, waiting at most until `deadline` when one is given.
bool receiveExactly(int socket, size_t count, std::string& out, std::optional<Clock::time_point> deadline) {
    out.resize(count);
    size_t received = 0;
    while (received < count) {
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            if (waitsAbandoned) {
                return false;
            }
            pollfd readable{socket, POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0) {
                continue; // the deadline is checked again; EINTR lands here too
            }
        }
        const ssize_t n = recv(socket, out.data() + received, count - received, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        received += static_cast<size_t>(n);
    }
    return true;
}

bool sendMessage(int socket, const std::string& payload) {
    std::string framed;
    putNumber(framed, payload.size());
    return sendAll(socket, framed + payload);
}

bool receiveMessage(int socket, std::string& payload, std::optional<Clock::time_point> deadline) {
    std::string length;
    if (!receiveExactly(socket, sizeof(uint64_t), length, deadline)) {
        return false;
    }
    MessageReader reader{length};
    return receiveExactly(socket, reader.number(), payload, deadline);
}

std::vector<std::function<std::string()>> worksFor(const std::vector<IsolatedRequest>& requests) {
    std::vector<std::function<std::string()>> works;
    for (const IsolatedRequest& request : requests) {
        works.push_back([&request] { return runRegisteredTask(request.task, request.input); });
    }
    return works;
}

std::string encodeRequests(const std::vector<IsolatedRequest>& requests, std::chrono::milliseconds timeLimit,
                           size_t atOnce) {
    std::string message;
    putNumber(message, static_cast<uint64_t>(timeLimit.count()));
    putNumber(message, atOnce);
    putNumber(message, requests.size());
    for (const IsolatedRequest& request : requests) {
        putText(message, request.task);
        putText(message, request.input);
    }
    return message;
}

std::string encodeResults(const std::vector<IsolatedResult>& results) {
    std::string message;
    putNumber(message, results.size());
    for (const IsolatedResult& result : results) {
        putNumber(message, result.finished ? 1 : 0);
        putText(message, result.output);
        putText(message, result.failure);
    }
    return message;
}

// Waits for the next request; false when the program that asks for work has gone. (A death signal would
// come when the thread that started the host ends, and a replacement host is started by a reload's thread.)
bool requestArrives(int socket, pid_t parent) {
    for (;;) {
        if (getppid() != parent) {
            return false;
        }
        pollfd readable{socket, POLLIN, 0};
        const int ready = poll(&readable, 1, 1000);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

[[noreturn]] void serveTasks(int socket, pid_t parent, const std::function<void()>& prepare) {
    if (getppid() != parent) {
        _exit(0);
    }
    // Ctrl-C reaches every process of the terminal's group: the program decides when to stop, and its host
    // answers until then.
    signal(SIGINT, SIG_IGN);
    prepare(); // what every task would otherwise make again
    std::string message;
    while (requestArrives(socket, parent) && receiveMessage(socket, message, std::nullopt)) {
        MessageReader reader{message};
        const std::chrono::milliseconds timeLimit(reader.number());
        const size_t atOnce = reader.number();
        const uint64_t count = reader.number();
        std::vector<IsolatedRequest> requests;
        for (uint64_t i = 0; reader.ok && i < count; ++i) {
            IsolatedRequest request;
            request.task = reader.text();
            request.input = reader.text();
            requests.push_back(std::move(request));
        }
        if (!reader.ok ||
            !sendMessage(socket, encodeResults(runIsolatedTogether(worksFor(requests), timeLimit, atOnce)))) {
            break;
        }
    }
    std::fflush(nullptr);
    _exit(0);
}

void endHost() {
    TaskHost& running = host();
    if (running.pid <= 0) {
        return;
    }
    // Closing its end is the host's signal to finish; a host stuck in a batch is not waited for.
    close(running.socket);
    kill(running.pid, SIGKILL);
    while (waitpid(running.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    const bool wanted = running.wanted;
    std::function<void()> prepare = std::move(running.prepare);
    running = {};
    running.wanted = wanted;
    running.prepare = std::move(prepare);
}

// A host that does not take or answer work in time is ended; the next request starts another.
void abandonHost() {
    LOG_WARNING("The helper process for isolated work stopped answering; it is replaced at the next request, "
                "and what it was doing runs from the program itself");
    endHost();
}

void forkHost(int socket, int hostEnd, const std::function<void()>& prepare);
bool spawnHost(int socket, int hostEnd);

// Starts a host; a replacement is a fresh start of this program where it can serve as one, so that the
// children it forks are small again, and a fork of this process otherwise.
void launchHost(const std::function<void()>& prepare, bool replacement) {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        return; // work is forked from this process instead
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    if (replacement && canServeAsHost) {
        if (!spawnHost(sockets[0], sockets[1])) {
            close(sockets[0]);
        }
    } else {
        forkHost(sockets[0], sockets[1], prepare);
    }
    close(sockets[1]);
}

// Reads the host's next answer, which belongs to the oldest batch still awaited.
bool receiveNextAnswer(std::chrono::milliseconds wait) {
    TaskHost& running = host();
    std::string message;
    if (running.awaited.empty() || !receiveMessage(running.socket, message, Clock::now() + wait)) {
        return false;
    }
    MessageReader reader{message};
    const uint64_t count = reader.number();
    std::vector<IsolatedResult> results;
    for (uint64_t i = 0; reader.ok && i < count; ++i) {
        IsolatedResult result;
        result.finished = reader.number() == 1;
        result.output = reader.text();
        result.failure = reader.text();
        results.push_back(std::move(result));
    }
    if (!reader.ok) {
        return false;
    }
    running.requestsAwaited -= std::min(running.requestsAwaited, results.size());
    running.arrived[running.awaited.front()] = std::move(results);
    running.awaited.pop_front();
    return true;
}

} // namespace

namespace {

// The host reads a request only after it has sent the answer to the one before: answers that arrive while a
// request is being sent are read here, or with both buffers full each side would wait for the other forever.
bool sendRequest(const std::string& payload, Clock::time_point deadline) {
    TaskHost& running = host();
    std::string bytes;
    putNumber(bytes, payload.size());
    bytes += payload;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready{running.socket, POLLIN | POLLOUT, 0};
        if (poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) {
            continue;
        }
        if ((ready.revents & POLLIN) && !running.awaited.empty()) {
            if (!receiveNextAnswer(left)) {
                return false;
            }
            continue;
        }
        if (!(ready.revents & POLLOUT)) {
            return false; // the host has gone
        }
        const ssize_t n =
            send(running.socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A host that was ended for not answering, or that died since the last request, is replaced now.
void replaceHostIfGone() {
    TaskHost& running = host();
    if (running.pid > 0 && running.awaited.empty() && waitpid(running.pid, nullptr, WNOHANG) == running.pid) {
        running.pid = -1; // reaped: endHost must not wait for it
        close(running.socket);
        running.socket = -1;
        LOG_WARNING("The helper process for isolated work ended");
    }
    if (running.pid <= 0 && running.wanted && !waitsAbandoned) {
        launchHost(running.prepare, true);
        if (running.pid > 0) {
            LOG_WARNING("The helper process for isolated work was replaced");
        }
    }
}

} // namespace

IsolatedBatch sendIsolatedTasks(std::vector<IsolatedRequest> requests, std::chrono::milliseconds timeLimit,
                                size_t atOnce) {
    std::lock_guard<std::recursive_mutex> lock(hostMutex());
    IsolatedBatch batch{0, std::move(requests), timeLimit, std::max<size_t>(atOnce, 1)};
    replaceHostIfGone();
    if (!isolatedTaskHostRunning() || batch.requests.empty()) {
        return batch;
    }
    // The children write straight to the streams this process shares with them: what is buffered here goes
    // first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    TaskHost& running = host();
    // Each request awaited may take its whole time limit.
    const auto deadline = Clock::now() + std::chrono::seconds(10) +
                          timeLimit * static_cast<long long>(running.requestsAwaited + batch.requests.size());
    if (!sendRequest(encodeRequests(batch.requests, timeLimit, batch.atOnce), deadline)) {
        abandonHost();
        return batch;
    }
    batch.id = ++lastBatchSent;
    running.awaited.push_back(batch.id);
    running.requestsAwaited += batch.requests.size();
    return batch;
}

std::vector<IsolatedResult> collectIsolatedTasks(const IsolatedBatch& batch) {
    std::lock_guard<std::recursive_mutex> lock(hostMutex());
    TaskHost& running = host();
    const bool awaited =
        std::find(running.awaited.begin(), running.awaited.end(), batch.id) != running.awaited.end();
    if (batch.id != 0 && (awaited || running.arrived.count(batch.id))) {
        // Every batch sent before this one is answered first, each within its own time.
        while (!running.arrived.count(batch.id)) {
            const size_t rounds = (batch.requests.size() + batch.atOnce - 1) / batch.atOnce;
            if (!receiveNextAnswer(batch.timeLimit * static_cast<long long>(rounds) +
                                   std::chrono::seconds(10))) {
                if (waitsAbandoned) {
                    return std::vector<IsolatedResult>(batch.requests.size(),
                                                       IsolatedResult{false, "", "the program is ending"});
                }
                abandonHost();
                break;
            }
        }
        const auto answered = running.arrived.find(batch.id);
        if (answered != running.arrived.end()) {
            std::vector<IsolatedResult> results = std::move(answered->second);
            running.arrived.erase(answered);
            if (results.size() == batch.requests.size()) {
                return results;
            }
        }
    }
    return runIsolatedTogether(worksFor(batch.requests), batch.timeLimit, batch.atOnce);
}

namespace {

void takeHost(pid_t pid, int socket) {
    TaskHost& running = host();
    running.pid = pid;
    running.socket = socket;
    running.requestsAwaited = 0;
    running.awaited.clear();
    running.arrived.clear();
}

void forkHost(int socket, int hostEnd, const std::function<void()>& prepare) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(socket);
        return;
    }
    if (pid == 0) {
        close(socket);
        serveTasks(hostEnd, parent, prepare);
    }
    takeHost(pid, socket);
}

bool spawnHost(int socket, int hostEnd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The host's end arrives as a known descriptor; dup2 leaves it open across the exec.
    posix_spawn_file_actions_adddup2(&actions, hostEnd, hostSocketDescriptor);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        if (text.rfind(hostSocketVariable, 0) != 0 && text.rfind(hostParentVariable, 0) != 0) {
            variables.push_back(text);
        }
    }
    variables.push_back(std::string(hostSocketVariable) + "=" + std::to_string(hostSocketDescriptor));
    variables.push_back(std::string(hostParentVariable) + "=" + std::to_string(getpid()));
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* arguments[] = {program, nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program, &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return false;
    }
    takeHost(pid, socket);
    return true;
}

} // namespace

void serveIsolatedTasksIfAsked() {
    canServeAsHost = true;
    const char* socketText = std::getenv(hostSocketVariable);
    const char* parentText = std::getenv(hostParentVariable);
    if (socketText == nullptr || parentText == nullptr) {
        return;
    }
    const int socket = std::atoi(socketText);
    const pid_t parent = static_cast<pid_t>(std::atol(parentText));
    unsetenv(hostSocketVariable);
    unsetenv(hostParentVariable);
    fcntl(socket, F_SETFD, FD_CLOEXEC);
    serveTasks(socket, parent, [] {
        for (void (*prepare)() : isolatedHostPreparations()) {
            prepare();
        }
    });
}

void startIsolatedTaskHost(const std::function<void()>& prepare) {
    std::lock_guard<std::recursive_mutex> lock(hostMutex());
    if (isolatedTaskHostRunning()) {
        return;
    }
    host().wanted = true;
    host().prepare = prepare;
    launchHost(prepare, false);
}

bool isolatedTaskHostRunning() {
    std::lock_guard<std::recursive_mutex> lock(hostMutex());
    return host().pid > 0;
}

int isolatedTaskHostPid() {
    std::lock_guard<std::recursive_mutex> lock(hostMutex());
    return host().pid;
}

void stopIsolatedTaskHost() {
    std::lock_guard<std::recursive_mutex> lock(hostMutex());
    endHost();
    host().wanted = false;
    host().prepare = nullptr;
}

void abandonIsolatedWaits(bool abandon) {
    waitsAbandoned = abandon;
}
