#pragma once
// The folders a system gives a user's programs. One implementation per system, chosen by the build
// (UserFoldersLinux.cpp, UserFoldersWindows.cpp).

#include <filesystem>

// Where programs keep caches for the user: $XDG_CACHE_HOME when it is an absolute path, else ~/.cache on
// Linux; %LOCALAPPDATA% on Windows. Empty when the system does not say.
std::filesystem::path userCacheDirectory();
