// Putting files in place on Windows: MoveFileExW replaces in one step when told to, and otherwise fails
// where the name is taken (rename in the C runtime never replaces).
#include "FilePlacement.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace {

// Paths are UTF-8 in the program and wide for the system.
std::wstring wide(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
}

std::string reasonOf(DWORD code) {
    return std::system_category().message(static_cast<int>(code));
}

} // namespace

std::string replaceFileWith(const std::string& from, const std::string& to) {
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return reasonOf(GetLastError());
    }
    return "";
}

std::string placeFileWithoutReplacing(const std::string& from, const std::string& to, bool& taken) {
    taken = false;
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
        return reasonOf(code);
    }
    return "";
}

void removeOwnFile(const std::string& path) {
    DeleteFileW(wide(path).c_str());
}
