// The user's folders on Windows, from %LOCALAPPDATA%, read as wide text so that any user name is kept whole.
#include "UserFolders.h"

#include <cstdlib>

std::filesystem::path userCacheDirectory() {
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
        local != nullptr && std::filesystem::path(local).is_absolute()) {
        return local;
    }
    return {};
}

void turnOffDriverShaderCache() {
    if (std::getenv("MESA_SHADER_CACHE_DISABLE") == nullptr) {
        _putenv_s("MESA_SHADER_CACHE_DISABLE", "true");
    }
}
