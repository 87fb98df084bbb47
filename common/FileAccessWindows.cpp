// Files on Windows: handles from CreateFileW (paths turned from UTF-8 into the system's wide form), shared
// with other readers and writers and with renames, so that an editor saving over a shader is never blocked.
#include "FileAccess.h"
#include "WindowsText.h"

#include <windows.h>

#include <filesystem>

namespace {

// Undoes the cast at the end of openFile: the handle travels in `system` as a plain integer.
HANDLE handleOf(OpenedFile file) {
    return reinterpret_cast<HANDLE>(file.system);
}

std::string cannot(const char* what, DWORD code) {
    return std::string("it cannot be ") + what + " (" + windowsErrorText(code) + ")";
}

// A disk file, not a directory: pipes, consoles and devices are turned away before any read or write.
bool isDiskFile(HANDLE handle) {
    // A handle whose information cannot be read counts as no disk file, so a failure here refuses
    // the file.
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

} // namespace

OpenedFile openFile(const std::string& path, FileOpening how, std::string& reason, uint64_t* size,
                    bool* nameTaken) {
    if (nameTaken != nullptr) {
        *nameTaken = false;
    }
    const std::wstring name = wideFromUtf8(path);
    const DWORD access = how == FileOpening::Reading ? GENERIC_READ : GENERIC_WRITE;
    // OPEN_ALWAYS leaves an existing file's bytes alone, so nothing is lost before isDiskFile has
    // accepted the handle; the emptying follows below. CREATE_NEW tests for the name and takes it
    // in one step, so two processes cannot both create the same file.
    const DWORD disposition = how == FileOpening::Reading   ? OPEN_EXISTING
                              : how == FileOpening::Writing ? OPEN_ALWAYS
                                                            : CREATE_NEW;
    const HANDLE handle =
        CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Taken first, because GetFileAttributesW may overwrite the thread's last error.
        const DWORD code = GetLastError();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (nameTaken != nullptr) {
            *nameTaken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        }
        // CreateFileW refuses a directory opened this way with a general error, so the attributes
        // supply the clearer reason. When creating anew, a directory is just a taken name and
        // keeps the system's text.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            how != FileOpening::CreatingAnew) {
            reason = "it is not a regular file"; // a directory opens on Linux and is refused there
        } else {
            reason = cannot(how == FileOpening::Reading ? "opened" : "created", code);
        }
        return {};
    }
    if (!isDiskFile(handle)) {
        reason = "it is not a regular file";
        CloseHandle(handle);
        return {};
    }
    // A new handle stands at offset 0, so setting the end there cuts the file to no bytes.
    if (how == FileOpening::Writing && !SetEndOfFile(handle)) {
        reason = cannot("emptied", GetLastError());
        CloseHandle(handle);
        return {};
    }
    if (size != nullptr) {
        LARGE_INTEGER bytes{};
        GetFileSizeEx(handle, &bytes);
        *size = static_cast<uint64_t>(bytes.QuadPart);
    }
    return OpenedFile{reinterpret_cast<intptr_t>(handle)};
}

// Returns the bytes read, 0 at the end of the file, or -1 with `reason` set. ReadFile counts in a
// DWORD, so one call asks for at most 1 << 30 bytes: a request for 3 GiB yields 1 GiB at best, and
// callers must loop.
int64_t readFromFile(OpenedFile file, void* into, size_t count, std::string& reason) {
    DWORD got = 0;
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(count, DWORD{1} << 30));
    if (!ReadFile(handleOf(file), into, asked, &got, nullptr)) {
        reason = cannot("read", GetLastError());
        return -1;
    }
    return got;
}

bool writeToFile(OpenedFile file, const void* bytes, size_t count, std::string& reason) {
    const auto* data = static_cast<const char*>(bytes);
    for (size_t written = 0; written < count;) {
        DWORD n = 0;
        const DWORD asked = static_cast<DWORD>(std::min<size_t>(count - written, DWORD{1} << 30));
        // A write that takes no bytes counts as failed, since the loop would otherwise never
        // advance. It may set no error code, and a full disk is then the reason given.
        if (!WriteFile(handleOf(file), data + written, asked, &n, nullptr) || n == 0) {
            const DWORD code = GetLastError();
            reason = "writing it failed: " + windowsErrorText(code == ERROR_SUCCESS ? ERROR_DISK_FULL : code);
            return false;
        }
        written += n;
    }
    return true;
}

bool closeFile(OpenedFile& file, std::string& reason) {
    const HANDLE handle = handleOf(file);
    // Cleared before the close is tried, so that the caller keeps no closed handle even when
    // closing fails.
    file = {};
    if (handle != INVALID_HANDLE_VALUE && !CloseHandle(handle)) {
        reason = "writing it failed: " + windowsErrorText(GetLastError());
        return false;
    }
    return true;
}

bool isRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(pathFromUtf8(path), error);
}

bool isReadableRegularFile(const std::string& path) {
    if (!isRegularFile(path)) {
        return false;
    }
    std::string reason;
    OpenedFile file = openFile(path, FileOpening::Reading, reason);
    // Opening is the real test of read access, which the file's type does not tell.
    return file.isOpen() && closeFile(file, reason);
}
