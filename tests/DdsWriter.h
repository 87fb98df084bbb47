#pragma once
// A raw DDS writer for test fixtures: legacy or DX10 header and filler level data.

#include <cstdint>
#include <string>
#include <vector>

struct DdsFixture {
    uint32_t width = 4, height = 4, mipCount = 1;
    uint32_t fourCC = 0x31545844; // "DXT1"
    uint32_t pixelFlags = 0x4;
    uint32_t rgbBits = 0, rMask = 0, gMask = 0, bMask = 0, aMask = 0;
    bool dx10 = false;
    uint32_t dxgiFormat = 0, alphaMode = 0;
    size_t dataBytes = 0; // bytes of level data to append
};

inline std::vector<uint8_t> makeDds(const DdsFixture& f) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    put(0x20534444);
    put(124);
    put(0x1 | 0x2 | 0x4 | 0x1000 | (f.mipCount > 1 ? 0x20000 : 0));
    put(f.height);
    put(f.width);
    put(0);
    put(0);
    put(f.mipCount);
    for (int i = 0; i < 11; ++i) {
        put(0);
    }
    put(32);
    put(f.dx10 ? 0x4 : f.pixelFlags);
    put(f.dx10 ? 0x30315844 : f.fourCC);
    put(f.rgbBits);
    put(f.rMask);
    put(f.gMask);
    put(f.bMask);
    put(f.aMask);
    put(0x1000);
    for (int i = 0; i < 4; ++i) {
        put(0);
    }
    if (f.dx10) {
        put(f.dxgiFormat);
        put(3);
        put(0);
        put(1);
        put(f.alphaMode);
    }
    for (size_t i = 0; i < f.dataBytes; ++i) {
        out.push_back(static_cast<uint8_t>(i * 7));
    }
    return out;
}

// Bytes of a full BC chain from width x height down to `levels` levels.
inline size_t blockChainBytes(uint32_t width, uint32_t height, uint32_t levels, size_t blockBytes) {
    size_t total = 0;
    for (uint32_t l = 0; l < levels; ++l) {
        const uint32_t w = std::max(1u, width >> l), h = std::max(1u, height >> l);
        total += size_t(std::max(1u, (w + 3) / 4)) * std::max(1u, (h + 3) / 4) * blockBytes;
    }
    return total;
}
