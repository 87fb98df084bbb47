/*
 * Loads one INI file into a map and hands out typed values, reporting lines and values it cannot
 * use. The constructor finds and reads the file, and parseFile runs the inih parser over it with
 * two callbacks, readLine and storeValue, that share one ParseState. Entries are kept as text
 * under a lower-case section=name key; the getters look them up on each call and fall back to the
 * caller's default. Each getter also marks its key as looked up, so reportUnknownKeys has to run
 * after the last of them.
 */
#include "SettingsReader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string_view>

#include <ini.h>

#include "Diagnostics.h"
#include "FileInput.h"
#include "PathUtils.h"

namespace {

// The parser's line buffer holds this many characters of a line.
constexpr size_t longestLine = 199;

std::string toLower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Text from the file as shown in a message: cut short, and with anything unprintable replaced.
std::string shown(const std::string& text) {
    return printableExcerpt(text, 60);
}

// The line without white space around it.
std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// What the parse knows of the line in hand: the parser reads lines through `readLine` and hands entries to
// `storeValue`, so a content line that reached no entry is one the parser could not use.
struct ParseState {
    std::string_view contents;
    size_t at = 0; // the next byte of `contents` to read
    const std::string* path = nullptr;
    std::map<std::string, SettingsReader::Entry>* values = nullptr;
    std::vector<std::string>* problems = nullptr;
    int line = 0;
    std::string text;         // the line as read, without its line end
    bool indented = false;    // begins with white space: continues the entry before it
    bool awaitingUse = false; // content that must become an entry or a section
    // Key of the entry last stored, emptied at a section header; storeValue compares against it to
    // recognise a continuation.
    std::string lastKey;

    void problem(const std::string& what) { problems->push_back(what); }

    // Whether a line was used is known only once the parser asks for the next one, so readLine
    // calls this first, while line and text still describe the old line. Clearing the flag keeps a
    // second call from reporting again.
    void finishLine() {
        if (awaitingUse) {
            problem("Line " + std::to_string(line) + " of " + *path +
                    " is not a section, an entry or a comment and is ignored: [" + shown(text) + "]");
        }
        awaitingUse = false;
    }
};

// Reads one whole line whatever its length. A line longer than the parser's buffer is reported and handed
// on empty, so that no part of it is read as a line of its own.
char* readLine(char* buffer, int size, void* stream) {
    ParseState& state = *static_cast<ParseState*>(stream);
    state.finishLine();
    if (state.at >= state.contents.size()) {
        return nullptr;
    }
    ++state.line;
    state.text.clear();
    for (; state.at < state.contents.size() && state.contents[state.at] != '\n'; ++state.at) {
        // Keeps at most 200 characters, one more than allowed, so a line of 250 is recognised as
        // too long below while the rest is stepped over without being stored.
        if (state.text.size() <= longestLine) {
            const char c = state.contents[state.at];
            // The parser takes the line as a C string, which a zero byte would cut short.
            state.text += c == '\0' ? '?' : c;
        }
    }
    ++state.at; // past the line end
    // A UTF-8 byte order mark is left out when the line is classified, but is still copied to the
    // buffer.
    const bool byteOrderMark = state.line == 1 && state.text.rfind("\xEF\xBB\xBF", 0) == 0;
    const std::string_view content = trimmed(std::string_view(state.text).substr(byteOrderMark ? 3 : 0));
    if (state.text.size() > longestLine || state.text.size() + 1 > static_cast<size_t>(size)) {
        state.problem("Line " + std::to_string(state.line) + " of " + *state.path + " is longer than " +
                      std::to_string(longestLine) + " characters and is ignored: [" + shown(state.text) +
                      "]");
        // An empty line keeps the parse going, where a null pointer would end it. awaitingUse is
        // still false from finishLine, so the line is not reported a second time.
        buffer[0] = '\0';
        state.indented = false;
        return buffer;
    }
    std::memcpy(buffer, state.text.data(), state.text.size());
    buffer[state.text.size()] = '\0';
    state.indented = !state.text.empty() && !byteOrderMark && (state.text[0] == ' ' || state.text[0] == '\t');
    const bool comment = content.empty() || content[0] == ';' || content[0] == '#';
    // A [ without its ] is no section header and stays marked as awaiting use.
    const bool section = !content.empty() && content[0] == '[' && content.find(']') != std::string_view::npos;
    state.awaitingUse = !comment && !section;
    if (section) {
        // Without this, an indented entry right after a header could pass for a continuation when
        // it repeats the last section and key.
        state.lastKey.clear();
    }
    return buffer;
}

int storeValue(void* user, const char* section, const char* name, const char* value) {
    ParseState& state = *static_cast<ParseState*>(user);
    state.awaitingUse = false;
    const auto where = [&] { return " on line " + std::to_string(state.line) + " of " + *state.path; };
    if (section[0] == '\0') {
        state.problem("Key [" + shown(name) + "]" + where() + " stands before any section and is ignored");
        // In inih a return of 1 means handled; 0 would count as an error on this line.
        return 1;
    }
    const std::string key = SettingsReader::makeKey(section, name);
    auto found = state.values->find(key);
    // A value already there is kept and the new one appended after a line feed; onto an empty value, the
    // new one is the value.
    const auto join = [&](SettingsReader::Entry& entry, bool givenAgain) {
        // width = 1 followed by width = 2 becomes 1, a line feed and 2. The entry keeps the line
        // number of its first appearance.
        entry.value += entry.value.empty() ? std::string(value) : "\n" + std::string(value);
        entry.joined.push_back({state.line, givenAgain});
    };
    // An indented line comes in under the name of the entry above it, so an equal key marks it as
    // a continuation: title = A with an indented B below gives A, a line feed and B.
    if (state.indented && key == state.lastKey && found != state.values->end()) {
        state.problem("Line " + std::to_string(state.line) + " of " + *state.path +
                      " is indented, so it continues the value of key [" + shown(name) + "]: [" +
                      shown(value) + "]");
        join(found->second, false);
        return 1;
    }
    if (found != state.values->end()) {
        join(found->second, true); // the lookup says which value it takes
    } else {
        state.values->emplace(key, SettingsReader::Entry{value, state.line, {}});
    }
    state.lastKey = key;
    return 1;
}

} // namespace

SettingsReader::SettingsReader(std::string relativePath) : path_(std::move(relativePath)) {
    const std::string fullPath = resolveAssetPath(path_);
    std::string contents;
    std::string reason;
    std::vector<std::string> problems;
    if (!fullPath.empty() && readRegularFile(fullPath, maxSettingsFileBytes, contents, reason)) {
        loadResult_ = parseFile(contents, path_, values_, problems);
    }
    // Only a negative result counts as a failed load. For a faulty line inih returns its number,
    // which is positive, and the entries that were read stay in use.
    if (loadResult_ < 0) {
        std::cout << "ERROR: Failed to load '" << printableLine(path_) << "'. Using default values instead."
                  << std::endl;
    }
    for (const std::string& problem : problems) {
        LOG_WARNING(problem);
    }
}

int SettingsReader::parseFile(std::string_view contents, const std::string& path,
                              std::map<std::string, Entry>& values, std::vector<std::string>& problems) {
    ParseState state;
    state.contents = contents;
    state.path = &path;
    state.values = &values;
    state.problems = &problems;
    const int result = ini_parse_stream(readLine, &state, storeValue, &state);
    // Covers a parse that stops before readLine has seen the end; after a full read the flag is
    // already clear and this adds nothing.
    state.finishLine();
    return result;
}

std::string SettingsReader::makeKey(const std::string& section, const std::string& name) {
    // Window and Width give window=width, so lookups ignore case. reportUnknownKeys splits the key
    // at the = again.
    return toLower(section + "=" + name);
}

const SettingsReader::Entry* SettingsReader::find(const std::string& section, const std::string& name) const {
    const std::string key = makeKey(section, name);
    // Marked even when the file lacks the key; the set records what the program asks for, not what
    // was found.
    lookedUp_.insert(key);
    const auto found = values_.find(key);
    return found == values_.end() ? nullptr : &found->second;
}

std::string SettingsReader::location(const Entry& entry) const {
    std::string text = " in " + path_ + " (line " + std::to_string(entry.line);
    for (const Joined& joined : entry.joined) {
        text +=
            ", joined by line " + std::to_string(joined.line) + (joined.givenAgain ? " (given again)" : "");
    }
    return text + ")";
}

std::string SettingsReader::valueInFile(const std::string& section, const std::string& name) const {
    // Searches the map directly, because find would mark the key as looked up and hide it from
    // reportUnknownKeys.
    const auto found = values_.find(makeKey(section, name));
    if (found == values_.end()) {
        return "";
    }
    return "[" + shown(found->second.value) + "] for key [" + shown(name) + "]" + location(found->second);
}

void SettingsReader::reportInvalid(const std::string& name, const Entry& entry, const std::string& rule,
                                   const std::string& fallback) const {
    LOG_ERROR("Invalid value [" + shown(entry.value) + "] for key [" + shown(name) + "]" + location(entry) +
              ": " + rule + "; using the default " + fallback + " instead.");
}

// consumed is how many characters the conversion used. For 12px it is 2 of 4, so 12 is used and px
// is reported as ignored; for 1, a line feed and 2 it equals the length of the first line, and the
// joined lines are reported instead.
void SettingsReader::reportTextAfterNumber(const std::string& name, const Entry& entry, size_t consumed,
                                           const std::string& readAs) const {
    const std::string& value = entry.value;
    const size_t firstLineEnd = std::min(value.find('\n'), value.size());
    if (consumed == value.size()) {
        return;
    }
    const std::string firstLine = value.substr(0, firstLineEnd);
    const bool joined = firstLineEnd < value.size();
    if (consumed == firstLineEnd) {
        // The first line is the number; what follows was joined to it.
        LOG_WARNING("Key [" + shown(name) + "]" + location(entry) +
                    " has lines joined to its value after a " + "line feed: the number of line " +
                    std::to_string(entry.line) + ", [" + shown(firstLine) + "], is used");
        return;
    }
    LOG_WARNING("Key [" + shown(name) + "]" + location(entry) + ": [" + shown(firstLine) + "] is read as " +
                readAs + "; the text after the number, [" + shown(firstLine.substr(consumed)) + "]" +
                (joined ? ", and the lines joined to it are" : ", is") + " ignored");
}

void SettingsReader::reportGivenAgain(const std::string& name, const Entry& entry) const {
    for (const Joined& joined : entry.joined) {
        if (joined.givenAgain) {
            LOG_WARNING("Key [" + shown(name) + "]" + location(entry) +
                        " is given more than once: its values are joined after a line feed, [" +
                        shown(entry.value) + "]");
            return;
        }
    }
}

void SettingsReader::reportUnknownKeys() const {
    for (const auto& [key, entry] : values_) {
        if (lookedUp_.count(key) == 0) {
            LOG_WARNING("Unknown key [" + shown(key.substr(key.find('=') + 1)) + "] on line " +
                        std::to_string(entry.line) + " of " + path_ + " is ignored.");
        }
    }
}

std::string SettingsReader::getString(const std::string& section, const std::string& name,
                                      const std::string& fallback) const {
    const Entry* entry = find(section, name);
    if (entry) {
        // Text is returned whole, line feeds included, so a repeated key changes the string itself
        // and deserves a warning.
        reportGivenAgain(name, *entry);
    }
    return entry ? entry->value : fallback;
}

int32_t SettingsReader::getInteger(const std::string& section, const std::string& name,
                                   int32_t fallback) const {
    const Entry* entry = find(section, name);
    if (!entry) {
        return fallback;
    }
    // Decimal, 0x hexadecimal or leading-zero octal, read from the value's start as strtol reads it.
    const char* begin = entry->value.c_str();
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an older ERANGE would otherwise be taken for this
    // call's.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 0);
    if (end == begin) {
        reportInvalid(name, *entry, "it must be a whole number", std::to_string(fallback));
        return fallback;
    }
    // The wider type lets a value such as 3000000000 be seen and refused before the cast to 32
    // bits.
    if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) {
        reportInvalid(name, *entry, "it must be a whole number from -2147483648 to 2147483647",
                      std::to_string(fallback));
        return fallback;
    }
    reportTextAfterNumber(name, *entry, static_cast<size_t>(end - begin), std::to_string(value));
    return static_cast<int32_t>(value);
}

double SettingsReader::getReal(const std::string& section, const std::string& name, double fallback) const {
    const Entry* entry = find(section, name);
    if (!entry) {
        return fallback;
    }
    const char* begin = entry->value.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    const bool number = end != begin;
    // 1e999 sets ERANGE and is refused, but strtod also accepts inf and nan without an error; the
    // range checks of the caller have to catch those.
    if (!number || errno == ERANGE) {
        std::ostringstream text;
        text << fallback;
        reportInvalid(name, *entry, number ? "it is beyond the range of a double" : "it must be a number",
                      text.str());
        return fallback;
    }
    std::ostringstream readAs;
    readAs << std::setprecision(17) << value;
    reportTextAfterNumber(name, *entry, static_cast<size_t>(end - begin), readAs.str());
    return value;
}

bool SettingsReader::getBoolean(const std::string& section, const std::string& name, bool fallback) const {
    const Entry* entry = find(section, name);
    if (!entry) {
        return fallback;
    }
    // The whole value is compared, so true joined with a second line matches nothing and gets the
    // default.
    const std::string text = toLower(entry->value);
    if (text == "true" || text == "yes" || text == "on" || text == "1") {
        return true;
    }
    if (text == "false" || text == "no" || text == "off" || text == "0") {
        return false;
    }
    reportInvalid(name, *entry, "it must be true or false (yes or no, on or off, 1 or 0)",
                  fallback ? "true" : "false");
    return fallback;
}
