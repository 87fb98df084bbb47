// Putting files in place on Windows: MoveFileExW replaces in one step when told to, and otherwise fails
// where the name is taken (rename in the C runtime never replaces).
#include "FilePlacement.h"
#include "WindowsText.h"

#include <windows.h>

namespace {

// Paths are UTF-8 in the program and wide for the system.
} // namespace

std::string replaceFileWith(const std::string& from, const std::string& to) {
    if (!MoveFileExW(wideFromUtf8(from).c_str(), wideFromUtf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return windowsErrorText(GetLastError());
    }
    return "";
}

std::string placeFileWithoutReplacing(const std::string& from, const std::string& to, bool& taken) {
    taken = false;
    if (!MoveFileExW(wideFromUtf8(from).c_str(), wideFromUtf8(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
        return windowsErrorText(code);
    }
    return "";
}

void removeOwnFile(const std::string& path) {
    DeleteFileW(wideFromUtf8(path).c_str());
}
