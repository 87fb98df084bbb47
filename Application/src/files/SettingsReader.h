#pragma once
// Typed lookups in one INI settings file, with a default for every key. A missing file is never fatal, and
// every line of the file is either used or reported: lines the reader cannot use, repeated keys, keys no
// lookup asks for, and values that are not of their key's type.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class SettingsReader {
  public:
    // One value and the line it stands on. Lines joined to it after a line feed (an indented line that
    // continues it, or the key given again) are listed with how they joined.
    struct Joined {
        int line = 0;
        bool givenAgain = false;
    };
    struct Entry {
        std::string value;
        int line = 0;
        std::vector<Joined> joined;
    };

    // Resolves the relative asset path, parses the file and says once when it could not be loaded. Lines it
    // cannot use are reported here, each on a WARNING line.
    explicit SettingsReader(std::string relativePath);

    // 0: parsed cleanly; n > 0: first malformed line; -1: not found or not openable.
    int loadResult() const { return loadResult_; }

    // The typed lookups answer `fallback` for an absent key. A value that is not of the type (a word where a
    // number is wanted, an integer beyond 32 bits) also answers `fallback`, after an ERROR line naming the
    // file, the line, the key and the value as written. A number followed by other text is that number,
    // after a WARNING naming the text ignored; a key given again keeps both values joined after a line feed
    // (a number is the first), after a WARNING naming both lines and the value used.
    std::string getString(const std::string& section, const std::string& name,
                          const std::string& fallback) const;
    int32_t getInteger(const std::string& section, const std::string& name, int32_t fallback) const;
    double getReal(const std::string& section, const std::string& name, double fallback) const;
    bool getBoolean(const std::string& section, const std::string& name, bool fallback) const;

    // "[TEXT] for key [NAME] in PATH (line N)": a value as the file gives it, for a message about it; "" for
    // a key the file does not give.
    std::string valueInFile(const std::string& section, const std::string& name) const;

    // A WARNING line for each key that no lookup has asked for: a misspelt or unknown key has no effect.
    void reportUnknownKeys() const;

    // Section "=" name, lower-cased: the key under which a value is stored and looked up.
    static std::string makeKey(const std::string& section, const std::string& name);

    // Parses INI text, a file's whole contents, into `values`; returns 0 or the first malformed line number.
    // What the parse could not use is described in `problems`, one line each, naming `path`.
    static int parseFile(std::string_view contents, const std::string& path,
                         std::map<std::string, Entry>& values, std::vector<std::string>& problems);

  private:
    const Entry* find(const std::string& section, const std::string& name) const;
    void reportInvalid(const std::string& name, const Entry& entry, const std::string& rule,
                       const std::string& fallback) const;
    // The WARNING for a number read from the start of a value with more after it.
    void reportTextAfterNumber(const std::string& name, const Entry& entry, size_t consumed,
                               const std::string& readAs) const;
    void reportGivenAgain(const std::string& name, const Entry& entry) const;
    std::string location(const Entry& entry) const;

    std::string path_;
    int loadResult_ = -1;
    std::map<std::string, Entry> values_;
    mutable std::set<std::string> lookedUp_;
};
