// Any bytes as an OBJ file through the loader: it may refuse them, but only with an exception.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "ObjLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/mossglen-fuzz-" + std::to_string(getpid()) + ".obj";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    try {
        const GeometryData geometry = loadGeometryFromObj(path, false);
        for (uint32_t index : geometry.indices) {
            if (index >= geometry.positions.size()) {
                __builtin_trap();
            }
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
