#pragma once
// The folders a system gives a user's programs. One implementation per system, chosen by the build
// (UserFoldersLinux.cpp, UserFoldersWindows.cpp).

#include <cstdint>
#include <filesystem>

// Where programs keep caches for the user: $XDG_CACHE_HOME when it is an absolute path, else ~/.cache on
// Linux; %LOCALAPPDATA% on Windows. Empty when the system does not say.
std::filesystem::path userCacheDirectory();

// The room the caches kept in that folder may need: the program's pipeline cache and the Vulkan driver's
// own shader cache, which maps its files.
constexpr uintmax_t cacheRoomNeeded = uintmax_t{16} << 20;
// Asks the Vulkan driver, before its instance is made, to keep no shader cache of its own (the drivers of
// the Mesa project read MESA_SHADER_CACHE_DISABLE; a value the user set stays).
void turnOffDriverShaderCache();
