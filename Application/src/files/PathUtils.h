#pragma once
// Turns a relative asset path ("assets/shaders/texture.vert") into the full path of the one readable file
// it names, searching from the executable's directory up to the project root (the directory holding
// "CMakeLists.txt").

#include <string>
#include <vector>

// The full path of the unique readable file, or "" when none exists. Stops the program (fatalError) when
// the executable's path is unavailable or the file exists at more than one level.
std::string resolveAssetPath(std::string relativePath);

// One step of the climb for `directory`: appends a readable candidate to `candidates` and returns the
// result of the whole climb (reporting an ambiguity as resolveAssetPath does).
std::string findAssetCandidates(const std::string& directory, const std::string& relativePath,
                                std::vector<std::string>& candidates);

// Resolves every path in order; stops the program at the first one that names no file.
std::vector<std::string> resolveTexturePaths(const std::vector<std::string>& relativePaths);

// Resolves one shader source path; stops the program when it names no file.
std::string resolveShaderPath(const std::string& relativePath);
