// Any bytes as a DDS file: the reader must reject or describe them without reading outside the data.
#include <cstddef>
#include <cstdint>

#include "DdsReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DdsImage image;
    std::string error;
    if (parseDds(std::vector<uint8_t>(data, data + size), image, error)) {
        // Every level the reader reports must lie inside the file.
        for (const DdsLevel& level : image.levels) {
            if (level.offset + level.size > image.bytes.size()) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
