#pragma once
// Typed lookups in one INI settings file, with a default for every key. A missing file is never fatal.

#include <cstdint>
#include <map>
#include <string>

class SettingsReader {
  public:
    // Resolves the relative asset path, parses the file and says once when it could not be loaded.
    explicit SettingsReader(std::string relativePath);

    // 0: parsed cleanly; n > 0: first malformed line; -1: not found or not openable.
    int loadResult() const { return loadResult_; }

    std::string getString(const std::string& section, const std::string& name,
                          const std::string& fallback) const;
    int32_t getInteger(const std::string& section, const std::string& name, int32_t fallback) const;
    double getReal(const std::string& section, const std::string& name, double fallback) const;
    bool getBoolean(const std::string& section, const std::string& name, bool fallback) const;

    // Section "=" name, lower-cased: the key under which a value is stored and looked up.
    static std::string makeKey(const std::string& section, const std::string& name);

    // Parses INI text from an open file into `values`; returns 0 or the first malformed line number.
    static int parseFile(FILE* file, std::map<std::string, std::string>& values);

  private:
    int loadResult_ = -1;
    std::map<std::string, std::string> values_;
};
