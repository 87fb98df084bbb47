// The user's folders on Linux, from the XDG base directory variables and $HOME.
#include "UserFolders.h"

#include <cstdlib>

std::filesystem::path userCacheDirectory() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME");
        xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        return xdg;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".cache";
    }
    return {};
}

void turnOffDriverShaderCache() {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
}
