/*
 * Finds an asset by climbing from the running executable's directory through its parents, trying
 * the relative path at each level. findAssetCandidates calls itself with the parent and hands on
 * one shared list of hits; the last level passes that list to decideCandidates, whose verdict
 * becomes the result of the whole climb. Nothing found comes back as an empty string, which the
 * texture and shader functions turn into a fatal error, while other callers may fall back.
 */
#include "PathUtils.h"

#include <filesystem>

#include "Diagnostics.h"
#include "ExecutablePath.h"
#include "FileInput.h"

namespace fs = std::filesystem;

namespace {

// Only readable regular files are candidates: a directory would open as a stream on Linux, and opening a
// FIFO would block.
bool isReadableFile(const fs::path& path) {
    return isReadableRegularFile(utf8FromPath(path));
}

std::string executableDirectory() {
    const fs::path executable = runningExecutablePath();
    if (executable.empty()) {
        FATAL_ERROR("Error retrieving executable path on Windows!");
    }
    return utf8FromPath(executable.parent_path());
}

std::string decideCandidates(const std::string& relativePath, const std::vector<std::string>& candidates) {
    if (candidates.empty()) {
        return "";
    }
    if (candidates.size() == 1) {
        return candidates.front();
    }
    LOG_WARNING("Ambiguous asset file path: '" + relativePath + "'");
    LOG_WARNING("Found this path at multiple locations. Don't know which one shall be used. Candidates are:");
    for (const std::string& candidate : candidates) {
        LOG_INFO("  - " + candidate);
    }
    // No return follows, so this relies on FATAL_ERROR not coming back.
    FATAL_ERROR("Remove all duplicates to fix this!");
}

} // namespace

std::string findAssetCandidates(const std::string& directory, const std::string& relativePath,
                                std::vector<std::string>& candidates) {
    // An absolute path names one file: the climb would find it at every level.
    if (pathFromUtf8(relativePath).is_absolute()) {
        return isReadableFile(relativePath) ? relativePath : "";
    }
    const fs::path dir = pathFromUtf8(directory);
    const fs::path candidate = dir / pathFromUtf8(relativePath);
    if (isReadableFile(candidate)) {
        candidates.push_back(utf8FromPath(candidate));
    }
    // This directory has already been tried above, so a file beside CMakeLists.txt still counts.
    // The nearest CMakeLists.txt ends the climb, even one nested inside a larger project.
    const bool isProjectRoot = isReadableFile(dir / "CMakeLists.txt");
    const fs::path parent = dir.parent_path();
    // A file system root is its own parent, so without the last test the recursion would never end
    // there. An empty parent, as of the one-part path bin, would mean the working directory.
    if (isProjectRoot || parent.empty() || parent == dir) {
        return decideCandidates(relativePath, candidates);
    }
    return findAssetCandidates(utf8FromPath(parent), relativePath, candidates);
}

std::string resolveAssetPath(std::string relativePath) {
    std::vector<std::string> candidates;
    return findAssetCandidates(executableDirectory(), relativePath, candidates);
}

std::vector<std::string> resolveTexturePaths(const std::vector<std::string>& relativePaths) {
    std::vector<std::string> fullPaths;
    for (const std::string& relativePath : relativePaths) {
        std::string fullPath = resolveAssetPath(relativePath);
        if (fullPath.empty()) {
            FATAL_ERROR("Could not find texture file: " + relativePath);
        }
        fullPaths.push_back(std::move(fullPath));
    }
    return fullPaths;
}

std::string resolveShaderPath(const std::string& relativePath) {
    std::string fullPath = resolveAssetPath(relativePath);
    if (fullPath.empty()) {
        FATAL_ERROR("Could not find shader file: " + relativePath);
    }
    return fullPath;
}
