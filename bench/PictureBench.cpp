// The program's PNG encoding (libpng, the sub filter on every row, zlib's fastest level) against libpng's
// defaults (its filter search and level), on the headless frame of the README scaled to 1920x1080:
// encoding time and file size.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <png.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "WindowPicture.h"

namespace {

// Pixels are tightly packed, three bytes each with no padding between rows, so `rgb` holds width *
// height * 3 bytes. After a failed load it stays empty with both sizes zero.
struct Frame {
    std::vector<uint8_t> rgb;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The picture is loaded and scaled on the first call only. Both benchmarks call this before their
// timing loops, so that work is in neither measurement.
const Frame& headlessFrame() {
    static const Frame frame = [] {
        Frame f;
        int w = 0, h = 0, channels = 0;
        // The final 3 makes the decoder deliver RGB whatever the file stores; `channels` receives
        // the file's own count.
        unsigned char* pixels = stbi_load(MOSSGLEN_SOURCE_DIR "/docs/screenshot.png", &w, &h, &channels, 3);
        // Scaled to a 1920x1080 window's frame, nearest pixel.
        if (pixels != nullptr) {
            f.width = 1920;
            f.height = 1080;
            f.rgb.resize(size_t(f.width) * f.height * 3);
            for (uint32_t y = 0; y < f.height; ++y) {
                for (uint32_t x = 0; x < f.width; ++x) {
                    // The division rounds down, so the source row and column stay below `h` and
                    // `w`. With a source 720 rows high, row 3 reads row 3 * 720 / 1080 = 2, and
                    // row 1079 reads row 719.
                    const size_t from =
                        (size_t(y * uint32_t(h) / f.height) * size_t(w) + x * uint32_t(w) / f.width) * 3;
                    std::copy_n(pixels + from, 3, f.rgb.data() + (size_t(y) * f.width + x) * 3);
                }
            }
            stbi_image_free(pixels);
        }
        return f;
    }();
    return frame;
}

void appendToString(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

bool encodeWithLibpngDefaults(const Frame& frame, std::string& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back here with a non-zero value, so this branch cleans up
    // after a failed creation and after an error in any later call. A null `info` is tested first,
    // which keeps `png_jmpbuf` away from a null `png`. A frame of zero size ends here too, as
    // libpng rejects its header.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendToString, nullptr);
    png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < frame.height; ++y) {
        png_write_row(png, frame.rgb.data() + size_t(y) * frame.width * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void BM_PngProgramEncoder(benchmark::State& state) {
    const Frame& frame = headlessFrame();
    std::string png;
    for (auto _ : state) {
        png.clear();
        if (!encodePng(frame.rgb, frame.width, frame.height, png)) {
            state.SkipWithError("not encoded");
            break;
        }
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_PngProgramEncoder)->Unit(benchmark::kMillisecond);

void BM_PngLibpngDefaults(benchmark::State& state) {
    const Frame& frame = headlessFrame();
    std::string png;
    for (auto _ : state) {
        // `appendToString` only appends, so without this each iteration's file would follow the
        // previous one and the byte count would grow.
        png.clear();
        if (!encodeWithLibpngDefaults(frame, png)) {
            // The error marks the run as failed, but the loop still has to be left by hand.
            state.SkipWithError("not encoded");
            break;
        }
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_PngLibpngDefaults)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
