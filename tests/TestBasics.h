#pragma once
// Helpers every test may use, on every system: captured output, temporary files.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

// Whether the text holds a validation warning or error, in the layer's own format or the framework's.
bool hasValidationMessage(const std::string& output);

// How many times `part` occurs in `text` (overlapping occurrences count).
size_t occurrences(const std::string& text, const std::string& part);

// Runs `action` and returns what it wrote to standard output. The test fails when that output holds a
// validation message.
std::string captureOutput(const std::function<void()>& action);

// Runs `action`, which is expected to stop with a fatal error, and returns that error's message ("" if none);
// the ERROR line it prints is swallowed.
std::string fatalMessage(const std::function<void()>& action);

// A fresh directory that is removed again with the object.
struct TemporaryDirectory {
    TemporaryDirectory();
    ~TemporaryDirectory();
    std::filesystem::path path;
};

void writeFile(const std::filesystem::path& path, const std::string& contents);
std::string readFile(const std::filesystem::path& path);
