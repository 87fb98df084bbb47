// Any bytes as a settings file, parsed line by line as the reader does, then every kind of lookup.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "SettingsReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!file) {
        return 0;
    }
    std::map<std::string, std::string> values;
    SettingsReader::parseFile(file, values);
    std::fclose(file);
    for (const auto& [key, value] : values) {
        char* end = nullptr;
        (void)std::strtol(value.c_str(), &end, 0);
        (void)std::strtod(value.c_str(), &end);
        (void)SettingsReader::makeKey(key, value);
    }
    return 0;
}
