// The executable's path on Windows: GetModuleFileNameW of the process's own module, so that a path in any
// characters (a project under a folder whose name is not ASCII) is kept whole.
#include "ExecutablePath.h"

#include <windows.h>

#include <string>

std::filesystem::path runningExecutablePath() {
    // The call cuts the path to the buffer and says so by filling it: a full buffer is read again twice as
    // large.
    for (DWORD size = 256; size <= (DWORD{1} << 16); size *= 2) {
        std::wstring buffer(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
    }
    return {};
}
