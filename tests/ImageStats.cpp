// Figures about binary PPM pictures for the end-to-end scripts, which compare screen captures:
//   imagestats size A             -> "W H"
//   imagestats diff A B           -> percentage of pixels where some channel differs by more than 2 levels
//   imagestats share A R G B T    -> percentage of pixels whose channels lie within T of R, G, B ('*': any)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

int readHeaderNumber(std::istream& in) {
    in >> std::ws;
    while (in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
        in >> std::ws;
    }
    int value = -1;
    in >> value;
    return value;
}

Picture readPicture(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    Picture picture;
    picture.width = readHeaderNumber(in);
    picture.height = readHeaderNumber(in);
    const int maximum = readHeaderNumber(in);
    if (!in || magic != "P6" || picture.width <= 0 || picture.height <= 0 || maximum != 255 ||
        picture.width > 16384 || picture.height > 16384) {
        std::cerr << "imagestats: " << path << " is not an 8-bit binary PPM picture\n";
        std::exit(2);
    }
    in.get();
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
    if (in.gcount() != static_cast<std::streamsize>(picture.rgb.size())) {
        std::cerr << "imagestats: " << path << " is truncated\n";
        std::exit(2);
    }
    return picture;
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
    std::cerr << "usage: imagestats size A | diff A B | share A R G B TOLERANCE\n";
    return 2;
}
