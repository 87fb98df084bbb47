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
    // One value and the line it stands on.
    struct Entry {
        std::string value;
        int line = 0;
    };

    // Resolves the relative asset path, parses the file and says once when it could not be loaded. Lines it
    // cannot use are reported here, each on a WARNING line.
    explicit SettingsReader(std::string relativePath);

    // 0: parsed cleanly; n > 0: first malformed line; -1: not found or not openable.
    int loadResult() const { return loadResult_; }

    // The typed lookups answer `fallback` for an absent key. A value that is not of the type (a word where a
    // number is wanted, a number with trailing text, an integer beyond 32 bits) also answers `fallback`,
    // after an ERROR line naming the file, the line, the key and the value as written.
    std::string getString(const std::string& section, const std::string& name,
                          const std::string& fallback) const;
    int32_t getInteger(const std::string& section, const std::string& name, int32_t fallback) const;
    double getReal(const std::string& section, const std::string& name, double fallback) const;
    bool getBoolean(const std::string& section, const std::string& name, bool fallback) const;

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

    std::string path_;
    int loadResult_ = -1;
    std::map<std::string, Entry> values_;
    mutable std::set<std::string> lookedUp_;
};
