// The helpers every test may use, on every system: captured output, temporary files.
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "Diagnostics.h"
#include "TestBasics.h"

namespace fs = std::filesystem;

bool hasValidationMessage(const std::string& output) {
    // The layer prints in its own format while no messenger exists (during bring-up and after the
    // framework's messenger is gone), and through the framework's callback otherwise.
    for (const char* marker : {"Validation Error:", "Validation Warning:", "Validation Performance Warning:",
                               "ERROR:   messageIdNumber[", "WARNING: messageIdNumber["}) {
        // The framework's markers include messageIdNumber[, so its ordinary ERROR and WARNING
        // lines, which some tests provoke on purpose, do not count.
        if (output.find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Stepping one character past each match finds overlaps: "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::string captureOutput(const std::function<void()>& action) {
    // Flushing first keeps text already buffered out of the capture. GoogleTest allows one stdout
    // capture at a time, so calls to this function must not nest.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    std::string output;
    try {
        action();
    } catch (...) {
        // The capture must end before the exception leaves, or stdout would stay redirected and
        // the next capture would abort.
        std::fflush(stdout);
        output = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(hasValidationMessage(output)) << output;
        throw;
    }
    std::fflush(stdout);
    output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(hasValidationMessage(output)) << output;
    return output;
}

std::string fatalMessage(const std::function<void()>& action) {
    std::string message;
    captureOutput([&] {
        try {
            action();
        } catch (const FatalError& error) {
            // Other exception types pass through to the caller.
            message = error.what();
        }
    });
    return message;
}

TemporaryDirectory::TemporaryDirectory() {
    std::random_device random;
    path = fs::temp_directory_path() / ("mossglen-test-" + std::to_string(random()));
    fs::create_directories(path);
}

TemporaryDirectory::~TemporaryDirectory() {
    // The error_code overload does not throw on a failed removal, which would end the program from
    // a destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void writeFile(const fs::path& path, const std::string& contents) {
    // An ofstream does not create missing directories.
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << contents;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}
