// Figures about pictures (binary PPM or PNG) for the test scripts, which compare frames and screen captures:
//   imagestats size A             -> "W H"
//   imagestats diff A B           -> percentage of pixels where some channel differs by more than 2 levels
//   imagestats share A R G B T    -> percentage of pixels whose channels lie within T of R, G, B ('*': any)
//   imagestats png A OUT          -> A written as the PNG file OUT
//   imagestats difference A B OUT -> a PNG of where A and B differ: each channel's difference times 8
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

Picture readPicture(const char* path) {
    Picture picture;
    int channels = 0;
    unsigned char* pixels = stbi_load(path, &picture.width, &picture.height, &channels, 3);
    if (!pixels || picture.width > 16384 || picture.height > 16384) {
        std::cerr << "imagestats: " << path << " is not a readable PPM or PNG picture\n";
        std::exit(2);
    }
    picture.rgb.assign(pixels, pixels + static_cast<size_t>(picture.width) * picture.height * 3);
    stbi_image_free(pixels);
    return picture;
}

void writePng(const char* path, const Picture& picture) {
    if (stbi_write_png(path, picture.width, picture.height, 3, picture.rgb.data(), picture.width * 3) == 0) {
        std::cerr << "imagestats: cannot write " << path << "\n";
        std::exit(2);
    }
}

void printPercentage(size_t count, size_t total) {
    std::printf("%.3f\n", 100.0 * static_cast<double>(count) / static_cast<double>(total));
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "size" && argc == 3) {
        const Picture a = readPicture(argv[2]);
        std::printf("%d %d\n", a.width, a.height);
        return 0;
    }
    if (command == "diff" && argc == 4) {
        const Picture a = readPicture(argv[2]);
        const Picture b = readPicture(argv[3]);
        if (a.width != b.width || a.height != b.height) {
            std::printf("100.000\n");
            return 0;
        }
        size_t differing = 0;
        for (size_t i = 0; i < a.rgb.size(); i += 3) {
            for (size_t c = 0; c < 3; ++c) {
                if (std::abs(a.rgb[i + c] - b.rgb[i + c]) > 2) {
                    ++differing;
                    break;
                }
            }
        }
        printPercentage(differing, a.rgb.size() / 3);
        return 0;
    }
    if (command == "share" && argc == 7) {
        const Picture a = readPicture(argv[2]);
        const int tolerance = std::atoi(argv[6]);
        size_t matching = 0;
        for (size_t i = 0; i < a.rgb.size(); i += 3) {
            bool match = true;
            for (size_t c = 0; c < 3; ++c) {
                const std::string wanted = argv[3 + c];
                if (wanted != "*" && std::abs(a.rgb[i + c] - std::atoi(wanted.c_str())) > tolerance) {
                    match = false;
                }
            }
            matching += match ? 1 : 0;
        }
        printPercentage(matching, a.rgb.size() / 3);
        return 0;
    }
    if (command == "png" && argc == 4) {
        writePng(argv[3], readPicture(argv[2]));
        return 0;
    }
    if (command == "difference" && argc == 5) {
        const Picture a = readPicture(argv[2]);
        Picture b = readPicture(argv[3]);
        if (a.width != b.width || a.height != b.height) {
            std::cerr << "imagestats: the pictures differ in size\n";
            return 2;
        }
        for (size_t i = 0; i < a.rgb.size(); ++i) {
            b.rgb[i] = static_cast<unsigned char>(std::min(255, 8 * std::abs(a.rgb[i] - b.rgb[i])));
        }
        writePng(argv[4], b);
        return 0;
    }
    std::cerr
        << "usage: imagestats size A | diff A B | share A R G B TOLERANCE | png A OUT | difference A B OUT\n";
    return 2;
}
