#pragma once
// Log lines, fatal errors and Vulkan result checks shared by the application, KELDA and tarn.
// Every line goes to standard output as: prefix + message + " (in <file> at line #<n>)".

#include <stdexcept>
#include <string>
#include <string_view>

#include <vulkan/vulkan.h>

enum class LogLevel { Log, Warning, Error };

// Raised by fatalError after the ERROR line has been written; main tells it apart from other exceptions.
struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Outside text as a message shows it: its first `limit` bytes (never part of a character), each control
// character and each byte of malformed UTF-8 replaced by '?', and "..." where it was cut. Every log line goes
// through the same rule, line breaks kept but each following line indented.
std::string printableExcerpt(std::string_view text, size_t limit);
// The same rule for a whole text that is one line (a path), and for a text of several lines (a compiler's
// messages), whose line breaks and tabs stay.
std::string printableLine(std::string_view text);
std::string printableLines(std::string_view text);

// The part of a source path after its last '\' or '/'.
const char* sourceBaseName(const char* path);

// Writes one located line at the given level and flushes. Never fails.
void writeLogLine(LogLevel level, const std::string& message, const char* file, int line);

// Writes the ERROR line, runs the fatal-error cleanup (glfwTerminate) and throws FatalError carrying the bare
// message.
[[noreturn]] void fatalError(const std::string& message, const char* file, int line);

// Replaces the cleanup that fatalError runs before it throws; returns the previous one. A host that keeps its
// window alive across caught fatal errors (the test fixture) installs its own.
using FatalErrorCleanup = void (*)();
FatalErrorCleanup setFatalErrorCleanup(FatalErrorCleanup cleanup);

// Logs every result: an ERROR line (flushed) for failures, a CHECK line (not flushed) otherwise.
void checkVulkanResult(VkResult result, const char* file, int line);

// Logs failures only.
void checkVulkanFailure(VkResult result, const char* file, int line);
// For results of our own calls that nothing may go on from: anything but VK_SUCCESS is a fatal error,
// "Unable to <what>: <result name>".
void requireVulkanSuccess(VkResult result, const std::string& what, const char* file, int line);

// The enumerator name of a result; unnamed codes come back as their signed decimal text in a shared
// buffer that the next unnamed code overwrites.
const char* vulkanResultName(VkResult result);

// The GLFW error callback: "GLFW error <code>: <description>".
void onGlfwError(int code, const char* description);

#define LOG_LINE(level, message) writeLogLine((level), (message), __FILE__, __LINE__)
#define LOG_INFO(message) writeLogLine(LogLevel::Log, (message), __FILE__, __LINE__)
#define LOG_WARNING(message) writeLogLine(LogLevel::Warning, (message), __FILE__, __LINE__)
#define LOG_ERROR(message) writeLogLine(LogLevel::Error, (message), __FILE__, __LINE__)
#define FATAL_ERROR(message) fatalError((message), __FILE__, __LINE__)
#define CHECK_VULKAN_RESULT(result) checkVulkanResult((result), __FILE__, __LINE__)
#define CHECK_VULKAN_FAILURE(result) checkVulkanFailure((result), __FILE__, __LINE__)
#define REQUIRE_VULKAN_SUCCESS(result, what) requireVulkanSuccess((result), (what), __FILE__, __LINE__)
