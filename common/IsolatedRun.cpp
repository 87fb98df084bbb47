/*
 * Runs one closure in a forked child and brings its string back through a pipe. The child does the
 * work on a thread with a large stack, writes the result to the pipe and exits; the parent
 * collects bytes until the pipe closes or the deadline passes, then reaps the child and turns its
 * exit status into a result or a failure text. The string must therefore carry everything the
 * caller needs, since changes the closure makes to memory stay in the child.
 */
#include "IsolatedRun.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>

namespace {

// Shared by runChild and its thread. It lives on runChild's stack, which is sound because runChild
// joins the thread before reading it.
struct ChildWork {
    const std::function<std::string()>* work = nullptr;
    std::string output;
    bool threw = false;
};

void* runChildWork(void* argument) {
    auto* child = static_cast<ChildWork*>(argument);
    try {
        child->output = (*child->work)();
    } catch (const std::exception& error) {
        std::cerr << "ERROR:   isolated work failed: " << error.what() << std::endl;
        child->threw = true;
    }
    return nullptr;
}

// Repeats after partial writes and interruptions, and gives up quietly on other errors, as the
// child has no other way to send its result.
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

// The work gets a thread of its own because a thread's stack size can be chosen at creation. If
// none can be made, the work runs on the present stack instead. An exception ends the child with
// status 2, which the parent reports as a failure.
[[noreturn]] void runChild(const std::function<std::string()>& work, int resultFd) {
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

std::string signalText(int signal) {
    const char* description = strsignal(signal);
    return "it ended by signal " + std::to_string(signal) +
           (description ? std::string(" (") + description + ")" : "");
}

} // namespace

IsolatedResult runIsolated(const std::function<std::string()>& work, std::chrono::milliseconds timeLimit) {
    IsolatedResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.failure = std::string("no pipe to a child process: ") + std::strerror(errno);
        return result;
    }
    // Whatever is buffered now would otherwise be written twice, once by each process.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        result.failure = std::string("no child process: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (child == 0) {
        close(fds[0]);
        runChild(work, fds[1]);
    }
    // The parent must drop its copy of the writing end: while one is open, read would never report
    // the end, and every run would last until its time limit.
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        pollfd readable{fds[0], POLLIN, 0};
        // Waits in slices of at most a second, which also keeps the value within an int: 2500 ms
        // left become 1000, 1000 and about 500.
        const int ready = poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready <= 0) {
            continue; // the deadline is checked again; EINTR lands here too
        }
        char buffer[1 << 16];
        // The pipe is emptied while the child lives; waiting for its exit first would hang on a
        // result larger than the pipe holds.
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child in every case, killed or not, so that no zombie stays behind.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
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
        return result;
    }
    // A failed run may have sent part of its result, which must not pass for a whole one.
    result.output.clear();
    return result;
}
