// Any bytes as a settings file, parsed line by line as the reader does, then every kind of lookup on what it
// found.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "SettingsReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<std::string, SettingsReader::Entry> values;
    std::vector<std::string> problems;
    SettingsReader::parseFile(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.ini", values,
                              problems);
    for (const auto& [key, entry] : values) {
        char* end = nullptr;
        errno = 0;
        (void)std::strtoll(entry.value.c_str(), &end, 0);
        (void)std::strtod(entry.value.c_str(), &end);
        (void)SettingsReader::makeKey(key, entry.value);
    }
    return 0;
}
