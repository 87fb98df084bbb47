#pragma once
// Where the running program's executable lives, as the system names it: the asset search starts there.
// One implementation per system, chosen by the build (ExecutablePathLinux.cpp, ExecutablePathWindows.cpp).

#include <filesystem>

// The executable's full path, of any length and in any characters the system allows; empty when the system
// cannot say.
std::filesystem::path runningExecutablePath();
