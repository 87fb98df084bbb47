/*
 * Runs closures in forked children, several at a time, and gathers the string each one sends back
 * through its own pipe. runIsolatedTogether is the parent's single loop: it fills free places with
 * startChild, polls all open pipes, and hands each child to readFromChild or, once it has ended or
 * run out of time, to finishChild. In the child, runChild does the work on a thread with a large
 * stack, writes the result and exits without returning to the caller's code. Only the returned
 * string crosses back, since changes to memory stay in the child.
 */
#include "IsolatedRun.h"

#include "Diagnostics.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

// Lives on runChild's stack and is filled by the thread; runChild reads it only after the join, so
// no lock is needed.
struct ChildWork {
    const std::function<std::string()>* work = nullptr;
    std::string output;
    bool threw = false;
};

// Exceptions are caught here because one that left the thread's function would end the whole child
// by a signal and lose its message.
void* runChildWork(void* argument) {
    auto* child = static_cast<ChildWork*>(argument);
    try {
        child->output = (*child->work)();
    } catch (const std::exception& error) {
        LOG_ERROR(std::string("Isolated work failed: ") + error.what());
        child->threw = true;
    }
    return nullptr;
}

// A pipe may take only part of a large result, so the rest is offered again. Errors other than
// EINTR end the attempt quietly.
void writeAll(int fd, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<size_t>(n);
    }
}

[[noreturn]] void runChild(const std::function<std::string()>& work, int resultFd) {
    // Nobody would wait for a child whose parent has gone, nor stop it at its time limit.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGINT, SIG_IGN); // the program decides when to stop on Ctrl-C, and its children finish meanwhile
    ChildWork child{&work, {}, false};
    pthread_attr_t attributes;
    pthread_t thread;
    bool ran = false;
    if (pthread_attr_init(&attributes) == 0) {
        if (pthread_attr_setstacksize(&attributes, isolatedStackBytes) == 0 &&
            pthread_create(&thread, &attributes, runChildWork, &child) == 0) {
            pthread_join(thread, nullptr);
            ran = true;
        }
        pthread_attr_destroy(&attributes);
    }
    // Without the thread the work still runs, but with the stack the process already has.
    if (!ran) {
        runChildWork(&child);
    }
    writeAll(resultFd, child.output);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // No exit handlers: they belong to the parent (its window, its device, its sanitizer reports).
    _exit(child.threw ? 2 : 0);
}

// On Linux, signal 11 gives "it ended by signal 11 (Segmentation fault)".
std::string signalText(int signal) {
    const char* description = strsignal(signal);
    return "it ended by signal " + std::to_string(signal) +
           (description ? std::string(" (") + description + ")" : "");
}

// One child and what has come back from it so far.
struct Child {
    // Children end in any order, so each one remembers which result it fills.
    size_t index = 0; // of its work
    pid_t pid = -1;
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
};

// Starts the child for `work`, or says in `result` why there is none.
bool startChild(const std::function<std::string()>& work, std::chrono::milliseconds timeLimit, Child& child,
                IsolatedResult& result) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.failure = std::string("no pipe to a child process: ") + std::strerror(errno);
        return false;
    }
    // Whatever is buffered now would otherwise be written twice, once by each process.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        result.failure = std::string("no child process: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    // The child never gets past runChild, which does not return; otherwise two processes would go
    // on running the parent's loop.
    if (pid == 0) {
        close(fds[0]);
        runChild(work, fds[1]);
    }
    // Closed before the next fork, so that no later child inherits this writing end. A copy left
    // open anywhere would keep the pipe from reporting its end after this child has exited.
    close(fds[1]);
    child.pid = pid;
    child.fd = fds[0];
    child.deadline = std::chrono::steady_clock::now() + timeLimit;
    return true;
}

// Reads what is ready; false once the child has closed its end.
bool readFromChild(const Child& child, IsolatedResult& result) {
    char buffer[1 << 16];
    const ssize_t n = read(child.fd, buffer, sizeof buffer);
    if (n > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // An interrupted read says nothing about the child, so it stays in the running set; the end of
    // the pipe or another error finishes it.
    return n < 0 && errno == EINTR;
}

// The kill must come before waitpid, which would otherwise wait for as long as the child chose to
// run. Waiting also reaps the child and yields the status judged below. A limit of 2500 ms is
// reported as "it ran longer than 2.5 s".
void finishChild(const Child& child, bool timedOut, std::chrono::milliseconds timeLimit,
                 IsolatedResult& result) {
    if (timedOut) {
        kill(child.pid, SIGKILL);
    }
    close(child.fd);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        std::ostringstream text;
        text << "it ran longer than " << static_cast<double>(timeLimit.count()) / 1000.0 << " s";
        result.failure = text.str();
    } else if (WIFSIGNALED(status)) {
        result.failure = signalText(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.failure = "it failed with exit status " + std::to_string(WEXITSTATUS(status));
    } else {
        result.finished = true;
        return;
    }
    // Whatever arrived before the failure may be cut short, so none of it is handed on.
    result.output.clear();
}

} // namespace

std::vector<IsolatedResult> runIsolatedTogether(const std::vector<std::function<std::string()>>& works,
                                                std::chrono::milliseconds timeLimit, size_t atOnce) {
    // Sized once at the start, so that each work has its own slot and the order of finishing does
    // not matter.
    std::vector<IsolatedResult> results(works.size());
    std::vector<Child> running;
    size_t next = 0;
    while (next < works.size() || !running.empty()) {
        // At least one place is kept: with `atOnce` at 0 no child would ever start and the outer
        // loop would not end.
        while (next < works.size() && running.size() < std::max<size_t>(atOnce, 1)) {
            Child child;
            child.index = next;
            if (startChild(works[next], timeLimit, child, results[next])) {
                running.push_back(child);
            }
            // Advances after a failed start too: the reason is already in that work's slot, and it
            // is not tried again.
            ++next;
        }
        // Reached when the last starts all failed; front() below needs at least one child.
        if (running.empty()) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        auto firstDeadline = running.front().deadline;
        for (const Child& child : running) {
            firstDeadline = std::min(firstDeadline, child.deadline);
        }
        // The nearest deadline bounds the wait, so that no child overruns because another has
        // longer to go. It may already have passed, and the clamp below then turns a negative
        // value into 0, since poll takes a negative timeout as endless.
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(firstDeadline - now).count();
        std::vector<pollfd> readable;
        for (const Child& child : running) {
            readable.push_back({child.fd, POLLIN, 0});
        }
        // EINTR and a timeout land here with nothing ready; the deadlines are checked below.
        poll(readable.data(), readable.size(), static_cast<int>(std::clamp<long long>(left, 0, 1000)));
        std::vector<Child> stillRunning;
        for (size_t i = 0; i < running.size(); ++i) {
            const Child& child = running[i];
            IsolatedResult& result = results[child.index];
            // `readable` was built from `running` in the same order, so index i means the same
            // child in both. POLLHUP counts as ready because a child that ends without output may
            // raise it alone, and the read then reports the end.
            const bool ready = (readable[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            if (ready && !readFromChild(child, result)) {
                finishChild(child, false, timeLimit, result);
            } else if (std::chrono::steady_clock::now() >= child.deadline) {
                finishChild(child, true, timeLimit, result);
            } else {
                stillRunning.push_back(child);
            }
        }
        // Swapped in after the loop, because removing children during it would shift the indices
        // away from `readable`.
        running = std::move(stillRunning);
    }
    return results;
}

IsolatedResult runIsolated(const std::function<std::string()>& work, std::chrono::milliseconds timeLimit) {
    // One work always gives one result, even when its child could not be started, so front() is
    // valid.
    return std::move(runIsolatedTogether({work}, timeLimit, 1).front());
}
