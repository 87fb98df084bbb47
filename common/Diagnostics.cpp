#include "Diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <GLFW/glfw3.h>

namespace {

// Each prefix is padded to nine characters, the same width as the CHECK prefix below, so messages
// start in one column.
const char* levelPrefix(LogLevel level) {
    switch (level) {
    case LogLevel::Log:
        return "LOG:     ";
    case LogLevel::Warning:
        return "WARNING: ";
    case LogLevel::Error:
        return "ERROR:   ";
    }
    // Reached only by a value outside the enumerators, which is then shown as an error.
    return "ERROR:   ";
}

std::string locatedLine(const char* prefix, const std::string& message, const char* file, int line) {
    return prefix + message + " (in " + sourceBaseName(file) + " at line #" + std::to_string(line) + ")";
}

// A reload logs from its own thread while the frames log from theirs: each line is written whole.
std::mutex& logMutex() {
    // Constructed on the first call, which the language makes safe between threads, so logging
    // during static initialization finds it ready.
    static std::mutex mutex;
    return mutex;
}

} // namespace

namespace {

// The length of the well-formed UTF-8 sequence starting `text` at `at`, or 0 where it is not one.
size_t utf8SequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const auto continuation = [&](size_t i) { return at + i < text.size() && (byte(i) & 0xc0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        if (!continuation(1) || !continuation(2) || (lead == 0xe0 && byte(1) < 0xa0) ||
            (lead == 0xed && byte(1) > 0x9f)) {
            return 0;
        }
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        if (!continuation(1) || !continuation(2) || !continuation(3) || (lead == 0xf0 && byte(1) < 0x90) ||
            (lead == 0xf4 && byte(1) > 0x8f)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

// A control character in either range (C0 with DEL, and C1 as UTF-8 writes it) would move the cursor, ring,
// or end a line of its own on a terminal.
bool isControl(std::string_view text, size_t at, size_t length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    return (length == 1 && (lead < 0x20 || lead == 0x7f)) ||
           (length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0);
}

// `text` with each control character and each byte of malformed UTF-8 shown as '?', except the characters
// kept (a line break in a message of several lines).
std::string printable(std::string_view text, std::string_view kept) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8SequenceLength(text, at);
        if (length == 0) {
            shown += '?';
            ++at;
        } else if (isControl(text, at, length) && kept.find(text[at]) == std::string_view::npos) {
            shown += '?';
            at += length;
        } else {
            shown.append(text.substr(at, length));
            at += length;
        }
    }
    return shown;
}

// A message line as the log shows it: every line after the first begins indented, so no text a message
// carries can start a line of its own that reads as another message ("ERROR: ...").
std::string logText(const std::string& message) {
    const std::string shown = printable(message, "\n\t");
    std::string text;
    text.reserve(shown.size());
    for (size_t at = 0; at < shown.size(); ++at) {
        text += shown[at];
        if (shown[at] == '\n' && (at + 1 == shown.size() || shown[at + 1] != ' ')) {
            text += "         ";
        }
    }
    return text;
}

} // namespace

std::string printableLine(std::string_view text) {
    return printable(text, "");
}

std::string printableLines(std::string_view text) {
    return printable(text, "\n\t");
}

std::string printableExcerpt(std::string_view text, size_t limit) {
    size_t cut = std::min(limit, text.size());
    // Not within a character: its first bytes alone would read as malformed.
    while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
        --cut;
    }
    const std::string shown = printable(text.substr(0, cut), "");
    return cut < text.size() ? shown + "..." : shown;
}

// Returns a pointer into `path`, valid as long as that string is. A path without separators comes
// back whole, and one ending in a separator gives "". `path` must not be null.
const char* sourceBaseName(const char* path) {
    const char* base = path;
    // Build paths on Linux use '/', those on Windows '\': either separates directories.
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/') {
            base = c + 1;
        }
    }
    return base;
}

void writeLogLine(LogLevel level, const std::string& message, const char* file, int line) {
    const std::string text = locatedLine(levelPrefix(level), logText(message), file, line) + "\n";
    std::lock_guard<std::mutex> lock(logMutex());
    std::cout << text << std::flush;
}

namespace {
FatalErrorCleanup fatalErrorCleanup = glfwTerminate;
// Static initialisation runs on the thread that starts the program, the one the window library belongs to.
const std::thread::id programThread = std::this_thread::get_id();
} // namespace

void fatalError(const std::string& message, const char* file, int line) {
    writeLogLine(LogLevel::Error, message, file, line);
    // On another thread (a reload's) the error ends that work only, and the window library may be used from
    // its own thread alone.
    if (fatalErrorCleanup != nullptr && std::this_thread::get_id() == programThread) {
        fatalErrorCleanup();
    }
    throw FatalError(message);
}

// Passing the returned value back in restores the earlier cleanup.
FatalErrorCleanup setFatalErrorCleanup(FatalErrorCleanup cleanup) {
    const FatalErrorCleanup previous = fatalErrorCleanup;
    fatalErrorCleanup = cleanup;
    return previous;
}

void checkVulkanResult(VkResult result, const char* file, int line) {
    // Vulkan failures are negative. Positive codes such as VK_TIMEOUT or VK_SUBOPTIMAL_KHR count
    // as success here and get a CHECK line with their name.
    if (result < 0) {
        checkVulkanFailure(result, file, line);
        return;
    }
    // Success lines are not flushed; the next flushed line carries them out in order.
    const std::string text =
        locatedLine(
            "CHECK:   ", std::string("Vulkan operation returned status code: ") + vulkanResultName(result),
            file, line) +
        "\n";
    std::lock_guard<std::mutex> lock(logMutex());
    std::cout << text;
}

void checkVulkanFailure(VkResult result, const char* file, int line) {
    if (result < 0) {
        writeLogLine(LogLevel::Error,
                     std::string("Vulkan operation was not successful with error code ") +
                         vulkanResultName(result),
                     file, line);
    }
}

void requireVulkanSuccess(VkResult result, const std::string& what, const char* file, int line) {
    if (result != VK_SUCCESS) {
        fatalError("Unable to " + what + ": " + vulkanResultName(result), file, line);
    }
}

const char* vulkanResultName(VkResult result) {
    // Switching on the integer lets the cases be plain numbers, so a name here does not need its
    // enumerator in the Vulkan header.
    switch (static_cast<int>(result)) {
    case 0:
        return "VK_SUCCESS";
    case 1:
        return "VK_NOT_READY";
    case 2:
        return "VK_TIMEOUT";
    case 3:
        return "VK_EVENT_SET";
    case 4:
        return "VK_EVENT_RESET";
    case 5:
        return "VK_INCOMPLETE";
    case -1:
        return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case -2:
        return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case -3:
        return "VK_ERROR_INITIALIZATION_FAILED";
    case -4:
        return "VK_ERROR_DEVICE_LOST";
    case -5:
        return "VK_ERROR_MEMORY_MAP_FAILED";
    case -6:
        return "VK_ERROR_LAYER_NOT_PRESENT";
    case -7:
        return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case -8:
        return "VK_ERROR_FEATURE_NOT_PRESENT";
    case -9:
        return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case -10:
        return "VK_ERROR_TOO_MANY_OBJECTS";
    case -11:
        return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case -12:
        return "VK_ERROR_FRAGMENTED_POOL";
    case -13:
        return "VK_ERROR_UNKNOWN";
    case 1000001003:
        return "VK_SUBOPTIMAL_KHR";
    case 1000268000:
        return "VK_THREAD_IDLE_KHR";
    case 1000268001:
        return "VK_THREAD_DONE_KHR";
    case 1000268002:
        return "VK_OPERATION_DEFERRED_KHR";
    case 1000268003:
        return "VK_OPERATION_NOT_DEFERRED_KHR";
    case 1000297000:
        return "VK_PIPELINE_COMPILE_REQUIRED_EXT";
    case -1000000000:
        return "VK_ERROR_SURFACE_LOST_KHR";
    case -1000000001:
        return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case -1000001004:
        return "VK_ERROR_OUT_OF_DATE_KHR";
    case -1000003001:
        return "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR";
    case -1000011001:
        return "VK_ERROR_VALIDATION_FAILED_EXT";
    case -1000012000:
        return "VK_ERROR_INVALID_SHADER_NV";
    case -1000255000:
        return "VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT";
    case -1000069000:
        return "VK_ERROR_OUT_OF_POOL_MEMORY";
    case -1000072003:
        return "VK_ERROR_INVALID_EXTERNAL_HANDLE";
    case -1000158000:
        return "VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT";
    case -1000161000:
        return "VK_ERROR_FRAGMENTATION";
    case -1000174001:
        return "VK_ERROR_NOT_PERMITTED_EXT";
    case -1000257000:
        return "VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS";
    default:
        break;
    }
    // Sixteen bytes hold the longest 32-bit value, "-2147483648", with its terminator.
    static char unnamedResultText[16];
    std::snprintf(unnamedResultText, sizeof unnamedResultText, "%d", static_cast<int>(result));
    return unnamedResultText;
}

void onGlfwError(int code, const char* description) {
    std::cout << "GLFW error " << code << ": " << printableLine(description ? description : "") << std::endl;
}
