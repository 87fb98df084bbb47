/*
 * Loads one INI file into a map of strings at construction and converts the text to a type only
 * when a getter asks for it. The ini library pulls lines through readLine and hands each entry to
 * storeValue, which files it under the key that makeKey builds; the getters look up with the same
 * key, so section and name ignore case. After construction the map is only read.
 */
#include "SettingsReader.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <ini.h>

#include "FileInput.h"
#include "PathUtils.h"

namespace {

// Called by the parser for each entry; user is the map given to ini_parse_stream. Two entries
// "800" and "1024" for one key become "800\n1024", from which getInteger reads 800, while a
// doubled "true" matches no boolean word and yields the fallback.
int storeValue(void* user, const char* section, const char* name, const char* value) {
    auto& values = *static_cast<std::map<std::string, std::string>*>(user);
    std::string& stored = values[SettingsReader::makeKey(section, name)];
    // Repeated entries and continuation lines accumulate instead of overwriting.
    if (!stored.empty()) {
        stored += "\n";
    }
    stored += value;
    // Nonzero tells the parser that the entry was accepted; 0 would mark the line as an error.
    return 1;
}

char* readLine(char* buffer, int size, void* stream) {
    return std::fgets(buffer, size, static_cast<FILE*>(stream));
}

std::string toLower(std::string text) {
    for (char& c : text) {
        // std::tolower is undefined for negative values other than EOF, which a plain char can
        // hold for non-ASCII bytes, hence the detour through unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

SettingsReader::SettingsReader(std::string relativePath) {
    const std::string fullPath = resolveAssetPath(relativePath);
    std::string contents;
    std::string reason;
    if (!fullPath.empty() && readRegularFile(fullPath, maxSettingsFileBytes, contents, reason)) {
        // Parsed through a memory stream, line by line as from the file itself.
        if (FILE* file = fmemopen(contents.empty() ? nullptr : contents.data(), contents.size(), "r")) {
            loadResult_ = parseFile(file, values_);
            std::fclose(file);
        } else if (contents.empty()) {
            // An empty file may be refused by fmemopen, yet it counts as parsed, without the error
            // message.
            loadResult_ = 0;
        }
    }
    // Still -1 from its initializer when the path, the read or the stream failed. A positive
    // result, a malformed line, prints nothing here.
    if (loadResult_ < 0) {
        std::cout << "ERROR: Failed to load '" << relativePath << "'. Using default values instead."
                  << std::endl;
    }
}

int SettingsReader::parseFile(FILE* file, std::map<std::string, std::string>& values) {
    return ini_parse_stream(readLine, file, storeValue, &values);
}

std::string SettingsReader::makeKey(const std::string& section, const std::string& name) {
    return toLower(section + "=" + name);
}

std::string SettingsReader::getString(const std::string& section, const std::string& name,
                                      const std::string& fallback) const {
    const auto found = values_.find(makeKey(section, name));
    return found == values_.end() ? fallback : found->second;
}

int32_t SettingsReader::getInteger(const std::string& section, const std::string& name,
                                   int32_t fallback) const {
    const std::string text = getString(section, name, "");
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix decide: "0x500" is 1280 and "010" is 8. Text after the number is
    // ignored, so "1280px" gives 1280.
    const long value = std::strtol(begin, &end, 0);
    // Nothing was converted, which tells a missing or non-numeric value from a written 0.
    if (end == begin) {
        return fallback;
    }
    // Where long has 64 bits, 3000000000 is clamped to 2147483647 instead of wrapping to a
    // negative number in the cast.
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

double SettingsReader::getReal(const std::string& section, const std::string& name, double fallback) const {
    const std::string text = getString(section, name, "");
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod also accepts "nan" and "inf", so callers must check the range themselves.
    const double value = std::strtod(begin, &end);
    return end == begin ? fallback : value;
}

bool SettingsReader::getBoolean(const std::string& section, const std::string& name, bool fallback) const {
    const std::string text = toLower(getString(section, name, ""));
    if (text == "true" || text == "yes" || text == "on" || text == "1") {
        return true;
    }
    if (text == "false" || text == "no" || text == "off" || text == "0") {
        return false;
    }
    // Any other text, such as "2" or "enabled", counts as not set.
    return fallback;
}
