// The shader watch on Windows: ReadDirectoryChangesW on the shader directory, overlapped and polled at every
// frame. Windows tells of writes as they happen (there is no "closed after writing"): the quiet time makes
// one save of them. The directory is opened with FILE_SHARE_DELETE, so that watching it never keeps it from
// being deleted or renamed (a checkout).
#include "ShaderWatch.h"

#include <windows.h>

#include "Diagnostics.h"
#include "WindowsText.h"

struct ShaderWatchSystem {
    HANDLE directory = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    bool reading = false; // a read is pending on `directory`
    alignas(DWORD) char buffer[32768];
};

namespace {

constexpr DWORD changeKinds =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

// Ends a pending read and closes the directory.
void forgetDirectory(ShaderWatchSystem& system) {
    if (system.directory == INVALID_HANDLE_VALUE) {
        return;
    }
    if (system.reading) {
        CancelIoEx(system.directory, &system.overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(system.directory, &system.overlapped, &ignored, TRUE);
        system.reading = false;
    }
    CloseHandle(system.directory);
    system.directory = INVALID_HANDLE_VALUE;
}

bool startRead(ShaderWatchSystem& system) {
    ResetEvent(system.overlapped.hEvent);
    system.reading = ReadDirectoryChangesW(system.directory, system.buffer, sizeof system.buffer, FALSE,
                                           changeKinds, nullptr, &system.overlapped, nullptr) != 0;
    return system.reading;
}

bool directoryIsThere(const std::string& directory) {
    const DWORD attributes = GetFileAttributesW(wideFromUtf8(directory).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void directoryGone(ShaderWatch& watch) {
    forgetDirectory(*watch.system);
    watch.directoryWatched = false;
    LOG_WARNING("Shader files in [" + watch.directory +
                "] are not watched: the directory is gone; they are watched again when it returns");
}

// Whether the changes in the buffer name a watched file: written, moved into place, made or deleted.
bool namesAWatchedFile(const ShaderWatch& watch, const char* buffer, DWORD length) {
    bool named = false;
    for (DWORD offset = 0; offset < length;) {
        const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
        const std::wstring name(change->FileName, change->FileNameLength / sizeof(wchar_t));
        named = named || (change->Action != FILE_ACTION_RENAMED_OLD_NAME &&
                          watch.names.count(utf8FromWide(name)) != 0);
        if (change->NextEntryOffset == 0) {
            break;
        }
        offset += change->NextEntryOffset;
    }
    return named;
}

} // namespace

ShaderWatchSystem* openShaderWatchSystem(std::string& reason) {
    auto* system = new ShaderWatchSystem;
    system->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (system->overlapped.hEvent == nullptr) {
        reason = windowsErrorText(GetLastError());
        delete system;
        return nullptr;
    }
    return system;
}

bool watchShaderDirectory(ShaderWatch& watch, std::string& reason) {
    ShaderWatchSystem& system = *watch.system;
    forgetDirectory(system);
    system.directory = CreateFileW(wideFromUtf8(watch.directory).c_str(), FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (system.directory == INVALID_HANDLE_VALUE) {
        reason = windowsErrorText(GetLastError());
        return false;
    }
    if (!startRead(system)) {
        reason = windowsErrorText(GetLastError());
        forgetDirectory(system);
        return false;
    }
    return true;
}

bool readShaderChanges(ShaderWatch& watch) {
    ShaderWatchSystem& system = *watch.system;
    bool changed = false;
    while (system.reading) {
        DWORD length = 0;
        if (!GetOverlappedResult(system.directory, &system.overlapped, &length, FALSE)) {
            if (GetLastError() == ERROR_IO_INCOMPLETE) {
                break; // nothing more for now
            }
            directoryGone(watch);
            return true;
        }
        system.reading = false;
        // No length: more changed than the buffer could tell, which may include a watched file.
        changed = changed || length == 0 || namesAWatchedFile(watch, system.buffer, length);
        if (!startRead(system)) {
            directoryGone(watch);
            return true;
        }
    }
    // A deleted directory that is still open may go on answering nothing; its name tells.
    if (!directoryIsThere(watch.directory)) {
        directoryGone(watch);
        return true;
    }
    return changed;
}

void closeShaderWatchSystem(ShaderWatchSystem* system) {
    forgetDirectory(*system);
    CloseHandle(system->overlapped.hEvent);
    delete system;
}
