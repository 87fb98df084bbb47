// Isolated work on Windows: each task is a fresh start of the program itself (CreateProcessW), told which
// task to run by its environment, given its input on standard input and handing back its output through a
// pipe of its own, while its standard output and error are this process's. Each child runs in a job object
// that ends it, and anything it started, when its time is up or when this process goes. Crashes come back as
// the exception code the child ended with (GetExitCodeProcess).
#include "IsolatedTasks.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "Diagnostics.h"
#include "ExecutablePath.h"
#include "IsolatedTasksInternal.h"
#include "WindowsText.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const wchar_t* taskVariable = L"MOSSGLEN_ISOLATED_TASK";
constexpr const wchar_t* outputVariable = L"MOSSGLEN_ISOLATED_TASK_OUTPUT";
constexpr DWORD exitWhenTheTaskThrew = 2;

std::atomic<bool> waitsAbandoned{false};
bool canServeTasks = false;

std::string exceptionName(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_IN_PAGE_ERROR:
        return "page error";
    case 0xC0000409: // STATUS_STACK_BUFFER_OVERRUN, also the code of a fast fail (an abort)
        return "fast fail";
    default:
        return "";
    }
}

std::string failureOf(DWORD exitCode) {
    if (exitCode >= 0xC0000000u) {
        std::ostringstream text;
        text << "it ended by exception 0x" << std::uppercase << std::hex << std::setw(8) << std::setfill('0')
             << exitCode;
        const std::string name = exceptionName(exitCode);
        return text.str() + (name.empty() ? "" : " (" + name + ")");
    }
    return "it failed with exit status " + std::to_string(exitCode);
}

// The environment of this process with the task's variables set, as CreateProcessW takes it.
std::wstring environmentFor(const std::string& task, HANDLE output) {
    std::wstring block;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring text = entry;
            if (text.rfind(std::wstring(taskVariable) + L"=", 0) != 0 &&
                text.rfind(std::wstring(outputVariable) + L"=", 0) != 0) {
                block += text;
                block += L'\0';
            }
        }
        FreeEnvironmentStringsW(strings);
    }
    block += std::wstring(taskVariable) + L"=" + wideFromUtf8(task);
    block += L'\0';
    block += std::wstring(outputVariable) + L"=" +
             std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(output)));
    block += L'\0';
    block += L'\0';
    return block;
}

// A handle of this process that the child may inherit; null when there is none to give.
HANDLE inheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

void closeIfOpen(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

// One child: its process, its job, and the threads that feed its input and gather its output (anonymous
// pipes cannot be polled, and each may fill while the other waits).
struct Child {
    size_t index = 0;
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    Clock::time_point deadline;
    std::thread feeding;
    std::thread gathering;
    std::string output;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child still running when its owner goes (an exception on the way) is ended and waited for, so that
    // its threads are joined and its handles closed on every path.
    ~Child() {
        if (job != nullptr) {
            TerminateJobObject(job, 1);
        }
        if (process != nullptr) {
            WaitForSingleObject(process, INFINITE);
        }
        closeIfOpen(job);
        if (feeding.joinable()) {
            feeding.join();
        }
        if (gathering.joinable()) {
            gathering.join();
        }
        closeIfOpen(process);
    }
};

void feedInput(HANDLE pipe, const std::string& input) {
    for (size_t written = 0; written < input.size();) {
        DWORD n = 0;
        const DWORD asked = static_cast<DWORD>(std::min<size_t>(input.size() - written, 1 << 20));
        if (!WriteFile(pipe, input.data() + written, asked, &n, nullptr) || n == 0) {
            break; // the child has gone; its exit code tells why
        }
        written += n;
    }
    CloseHandle(pipe);
}

void gatherOutput(HANDLE pipe, std::string& output) {
    char buffer[1 << 16];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        output.append(buffer, n);
    }
    CloseHandle(pipe);
}

// Starts the child for `request`, or says in `result` why there is none.
bool startChild(const IsolatedRequest& request, std::chrono::milliseconds timeLimit, Child& child,
                IsolatedResult& result) {
    if (!canServeTasks) {
        result.failure = "this program cannot run isolated tasks (its main does not serve them)";
        return false;
    }
    const std::wstring program = runningExecutablePath().wstring();
    if (program.empty()) {
        result.failure = "the program's own path is unknown, so no child can be started";
        return false;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
    if (!CreatePipe(&inputRead, &inputWrite, &inheritable, 0) ||
        !CreatePipe(&outputRead, &outputWrite, &inheritable, 0)) {
        result.failure = "no pipe to a child process: " + windowsErrorText(GetLastError());
        closeIfOpen(inputRead);
        closeIfOpen(inputWrite);
        return false;
    }
    // This process's ends stay here.
    SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);

    HANDLE standardOutput = inheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE));
    HANDLE standardError = inheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
    // The child inherits these and nothing else, so that children started side by side (from the frame's
    // thread and a reload's) never hold each other's pipes open.
    std::vector<HANDLE> inherited = {inputRead, outputWrite};
    for (HANDLE handle : {standardOutput, standardError}) {
        if (handle != nullptr) {
            inherited.push_back(handle);
        }
    }
    SIZE_T attributeBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
    std::vector<char> attributeStorage(attributeBytes);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    const bool listed =
        InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                  inherited.size() * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inputRead;
    startup.StartupInfo.hStdOutput = standardOutput;
    startup.StartupInfo.hStdError = standardError;
    startup.lpAttributeList = listed ? attributes : nullptr;
    std::wstring environment = environmentFor(request.task, outputWrite);
    std::wstring commandLine = L"\"" + program + L"\"";
    PROCESS_INFORMATION started{};
    // Suspended until it is in its job, so that nothing it starts escapes the job.
    const bool created =
        listed && CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                 environment.data(), nullptr, &startup.StartupInfo, &started);
    const DWORD createError = GetLastError();
    if (listed) {
        DeleteProcThreadAttributeList(attributes);
    }
    closeIfOpen(standardOutput);
    closeIfOpen(standardError);
    closeIfOpen(inputRead);
    closeIfOpen(outputWrite);
    if (!created) {
        result.failure = "no child process: " + windowsErrorText(createError);
        closeIfOpen(inputWrite);
        closeIfOpen(outputRead);
        return false;
    }
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // When this process ends, its handle to the job closes and the job's processes end with it.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (job == nullptr ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, started.hProcess)) {
        result.failure = "no job object for a child process: " + windowsErrorText(GetLastError());
        TerminateProcess(started.hProcess, 1);
        WaitForSingleObject(started.hProcess, INFINITE);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        closeIfOpen(job);
        closeIfOpen(inputWrite);
        closeIfOpen(outputRead);
        return false;
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    child.process = started.hProcess;
    child.job = job;
    child.deadline = Clock::now() + timeLimit;
    child.feeding = std::thread(feedInput, inputWrite, std::cref(request.input));
    child.gathering = std::thread(gatherOutput, outputRead, std::ref(child.output));
    return true;
}

// Ends the child at its time limit (or when the program is ending), waits for it and its threads, and
// turns what came back into its result.
void finishChild(Child& child, const char* endedEarly, std::chrono::milliseconds timeLimit,
                 IsolatedResult& result) {
    if (endedEarly != nullptr) {
        TerminateJobObject(child.job, 1);
    }
    WaitForSingleObject(child.process, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(child.process, &exitCode);
    // Closing the job ends whatever the child started and left behind, which may hold the pipes open.
    closeIfOpen(child.job);
    child.feeding.join();
    child.gathering.join();
    closeIfOpen(child.process);
    if (endedEarly != nullptr) {
        if (std::string(endedEarly) == "time") {
            std::ostringstream text;
            text << "it ran longer than " << static_cast<double>(timeLimit.count()) / 1000.0 << " s";
            result.failure = text.str();
        } else {
            result.failure = endedEarly;
        }
    } else if (exitCode != 0) {
        result.failure = failureOf(exitCode);
    } else {
        result.finished = true;
        result.output = std::move(child.output);
        return;
    }
    result.output.clear();
}

std::vector<IsolatedResult> runChildren(const std::vector<IsolatedRequest>& requests,
                                        std::chrono::milliseconds timeLimit, size_t atOnce) {
    std::vector<IsolatedResult> results(requests.size());
    std::vector<std::unique_ptr<Child>> running;
    size_t next = 0;
    // What children write to this process's streams comes after what this process wrote before them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    while (next < requests.size() || !running.empty()) {
        while (next < requests.size() && running.size() < std::max<size_t>(atOnce, 1)) {
            auto child = std::make_unique<Child>();
            child->index = next;
            if (startChild(requests[next], timeLimit, *child, results[next])) {
                running.push_back(std::move(child));
            }
            ++next;
        }
        if (running.empty()) {
            continue;
        }
        std::vector<HANDLE> processes;
        for (const auto& child : running) {
            processes.push_back(child->process);
        }
        // A short wait, so that the time limits and an ending program are seen promptly.
        WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(), FALSE, 20);
        std::vector<std::unique_ptr<Child>> stillRunning;
        for (auto& child : running) {
            IsolatedResult& result = results[child->index];
            if (WaitForSingleObject(child->process, 0) == WAIT_OBJECT_0) {
                finishChild(*child, nullptr, timeLimit, result);
            } else if (waitsAbandoned) {
                finishChild(*child, "the program is ending", timeLimit, result);
            } else if (Clock::now() >= child->deadline) {
                finishChild(*child, "time", timeLimit, result);
            } else {
                stillRunning.push_back(std::move(child));
            }
        }
        running = std::move(stillRunning);
    }
    return results;
}

// In the child: a crash ends the process at once with its exception code, without a dialog, and without
// running the program's exit handlers (its window, its device).
LONG WINAPI endWithTheException(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

struct TaskRun {
    std::string name;
    std::string input;
    std::string output;
    bool threw = false;
};

DWORD WINAPI runTaskThread(void* argument) {
    auto* run = static_cast<TaskRun*>(argument);
    try {
        run->output = runRegisteredTask(run->name, run->input);
    } catch (const std::exception& error) {
        LOG_ERROR(std::string("Isolated work failed: ") + error.what());
        run->threw = true;
    }
    return 0;
}

std::string readAll(HANDLE handle) {
    std::string bytes;
    char buffer[1 << 16];
    DWORD n = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        bytes.append(buffer, n);
    }
    return bytes;
}

[[noreturn]] void serveOneTask(const std::string& name, HANDLE output) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endWithTheException);
    ULONG guarantee = 64 * 1024; // room for the filter after a stack overflow
    SetThreadStackGuarantee(&guarantee);
    for (void (*prepare)() : isolatedHostPreparations()) {
        prepare();
    }
    TaskRun run{name, readAll(GetStdHandle(STD_INPUT_HANDLE)), {}, false};
    HANDLE thread = CreateThread(nullptr, isolatedStackBytes, runTaskThread, &run,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        runTaskThread(&run);
    } else {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    for (size_t written = 0; written < run.output.size();) {
        DWORD n = 0;
        const DWORD asked = static_cast<DWORD>(std::min<size_t>(run.output.size() - written, 1 << 20));
        if (!WriteFile(output, run.output.data() + written, asked, &n, nullptr) || n == 0) {
            break;
        }
        written += n;
    }
    CloseHandle(output);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), run.threw ? exitWhenTheTaskThrew : 0);
    std::_Exit(static_cast<int>(run.threw ? exitWhenTheTaskThrew : 0));
}

std::wstring variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

} // namespace

// Without a host, a batch runs when it is collected.
IsolatedBatch sendIsolatedTasks(std::vector<IsolatedRequest> requests, std::chrono::milliseconds timeLimit,
                                size_t atOnce) {
    return IsolatedBatch{0, std::move(requests), timeLimit, std::max<size_t>(atOnce, 1)};
}

std::vector<IsolatedResult> collectIsolatedTasks(const IsolatedBatch& batch) {
    return runChildren(batch.requests, batch.timeLimit, batch.atOnce);
}

void startIsolatedTaskHost(const std::function<void()>&) {}

bool isolatedTaskHostRunning() {
    return false;
}

int isolatedTaskHostPid() {
    return -1;
}

void stopIsolatedTaskHost() {}

void abandonIsolatedWaits(bool abandon) {
    waitsAbandoned = abandon;
}

void serveIsolatedTasksIfAsked() {
    canServeTasks = true;
    const std::wstring task = variable(taskVariable);
    const std::wstring output = variable(outputVariable);
    if (task.empty() || output.empty()) {
        return;
    }
    SetEnvironmentVariableW(taskVariable, nullptr);
    SetEnvironmentVariableW(outputVariable, nullptr);
    serveOneTask(utf8FromWide(task), reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(output))));
}
