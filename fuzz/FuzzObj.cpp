// Any bytes as OBJ text through the loader: it may refuse them, but only with an exception, and every index
// it returns names a vertex it returns.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ObjLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const GeometryData geometry =
            parseGeometryFromObj(std::string(reinterpret_cast<const char*>(data), size), "fuzz.obj");
        for (uint32_t index : geometry.indices) {
            if (index >= geometry.positions.size()) {
                __builtin_trap();
            }
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
