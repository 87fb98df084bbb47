// The shader watch on Windows: ReadDirectoryChangesW on the shader directory and its folders, overlapped and
// polled at every frame. Windows tells of writes as they happen (there is no "closed after writing"): the
// quiet time makes one save of them. A directory moved away keeps its handle; the watch compares the file
// the handle is with the one at the path, and watches the path's once they differ. The directory is opened
// with FILE_SHARE_DELETE, so that watching it never keeps it from being deleted or renamed (a checkout).
#include "ShaderWatch.h"

#include <windows.h>

#include <algorithm>

#include "Diagnostics.h"
#include "WindowsText.h"

struct ShaderWatchSystem {
    HANDLE directory = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION identity{}; // of the directory watched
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
    system.reading = ReadDirectoryChangesW(system.directory, system.buffer, sizeof system.buffer, TRUE,
                                           changeKinds, nullptr, &system.overlapped, nullptr) != 0;
    return system.reading;
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

HANDLE openDirectory(const std::string& directory, DWORD flags) {
    return CreateFileW(wideFromUtf8(directory).c_str(), FILE_LIST_DIRECTORY,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// Whether the directory at the path is still the one watched (not deleted, nor moved away and replaced).
bool directoryIsThere(const ShaderWatchSystem& system, const std::string& directory) {
    const HANDLE now = openDirectory(directory, 0);
    if (now == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION identity{};
    const bool known = GetFileInformationByHandle(now, &identity) != 0;
    CloseHandle(now);
    return !known || sameFile(identity, system.identity);
}

void directoryGone(ShaderWatch& watch) {
    forgetDirectory(*watch.system);
    watch.directoryWatched = false;
    LOG_WARNING("Shader files in [" + watch.directory +
                "] are not watched: the directory is gone or was moved away; they are watched again when one "
                "is there again");
}

// Whether the changes in the buffer name a watched file: written, moved into place, made or deleted.
bool namesAWatchedFile(const ShaderWatch& watch, const char* buffer, DWORD length) {
    bool named = false;
    for (DWORD offset = 0; offset < length;) {
        const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
        std::wstring name(change->FileName, change->FileNameLength / sizeof(wchar_t));
        std::replace(name.begin(), name.end(), L'\\', L'/'); // the names' folders are written with /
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
    system.directory = openDirectory(watch.directory, FILE_FLAG_OVERLAPPED);
    if (system.directory == INVALID_HANDLE_VALUE) {
        reason = windowsErrorText(GetLastError());
        return false;
    }
    system.identity = {};
    GetFileInformationByHandle(system.directory, &system.identity);
    if (!startRead(system)) {
        reason = windowsErrorText(GetLastError());
        forgetDirectory(system);
        return false;
    }
    return true;
}

void watchShaderNames(ShaderWatch&) {
    // The directory's folders are watched with it: the names are read from `watch` as changes come.
}

ShaderChange readShaderChanges(ShaderWatch& watch) {
    ShaderWatchSystem& system = *watch.system;
    bool changed = false;
    while (system.reading) {
        DWORD length = 0;
        if (!GetOverlappedResult(system.directory, &system.overlapped, &length, FALSE)) {
            if (GetLastError() == ERROR_IO_INCOMPLETE) {
                break; // nothing more for now
            }
            directoryGone(watch);
            return ShaderChange::Partial;
        }
        system.reading = false;
        // No length: more changed than the buffer could tell, which may include a watched file.
        changed = changed || length == 0 || namesAWatchedFile(watch, system.buffer, length);
        if (!startRead(system)) {
            directoryGone(watch);
            return ShaderChange::Partial;
        }
    }
    // A deleted or moved directory that is still open may go on answering nothing; its path tells.
    if (!directoryIsThere(system, watch.directory)) {
        directoryGone(watch);
        return ShaderChange::Partial;
    }
    return changed ? ShaderChange::Partial : ShaderChange::None;
}

void closeShaderWatchSystem(ShaderWatchSystem* system) {
    forgetDirectory(*system);
    CloseHandle(system->overlapped.hEvent);
    delete system;
}
