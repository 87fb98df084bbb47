#pragma once
// The shader watch asked as the frame loop asks it, for the watch's tests on every system.

#include <chrono>
#include <thread>

#include "ShaderWatch.h"

// Asks the watch once every 10 ms until it reports a save or `limit` passes.
inline bool savedWithin(ShaderWatch& watch, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit) {
        if (shaderFilesSaved(watch)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
