#pragma once
// Putting a finished file in place under its name, as each system does it: one implementation per system,
// chosen by the build (FilePlacementLinux.cpp, FilePlacementWindows.cpp).

#include <string>

// Moves `from` to `to` in one step, replacing a file already there: a reader sees the old file or the new
// one, never a part. "" or the system's reason.
std::string replaceFileWith(const std::string& from, const std::string& to);
// Gives `from` the name `to` only while no file has it, and removes `from` when it did. `taken` tells that
// the name was someone else's. "" or the system's reason (also for a taken name).
std::string placeFileWithoutReplacing(const std::string& from, const std::string& to, bool& taken);
// Removes a file the program made itself; quiet when it is already gone.
void removeOwnFile(const std::string& path);
