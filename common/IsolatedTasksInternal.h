#pragma once
// What the systems' implementations of isolated work share: the registry, and the framing of numbers and
// texts in requests and answers.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Runs the task registered as `name` on `input`; throws when no task has that name.
std::string runRegisteredTask(const std::string& name, const std::string& input);
// What registerIsolatedHostPreparation collected, in order.
std::vector<void (*)()>& isolatedHostPreparations();

// Messages are a length and that many bytes; inside, numbers are 64-bit and texts carry their length.
inline void putNumber(std::string& out, uint64_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

inline void putText(std::string& out, const std::string& text) {
    putNumber(out, text.size());
    out += text;
}

struct MessageReader {
    const std::string& data;
    size_t at = 0;
    bool ok = true;

    uint64_t number() {
        uint64_t value = 0;
        if (data.size() - at < sizeof value) {
            ok = false;
            return 0;
        }
        std::copy_n(data.data() + at, sizeof value, reinterpret_cast<char*>(&value));
        at += sizeof value;
        return value;
    }
    std::string text() {
        const uint64_t size = number();
        if (!ok || data.size() - at < size) {
            ok = false;
            return {};
        }
        std::string value = data.substr(at, size);
        at += size;
        return value;
    }
};
