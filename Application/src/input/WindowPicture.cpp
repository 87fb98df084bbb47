#include "WindowPicture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <zlib.h>

#include "Diagnostics.h"
#include "FileInput.h"

namespace {

// `stem`.png, then `stem`-2.png, … for the attempt given.
std::string candidateName(const std::string& stem, int attempt) {
    return stem + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + ".png";
}

void appendBigEndian(std::string& out, uint32_t value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendChunk(std::string& out, const char* type, const std::string& data) {
    appendBigEndian(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.append(type, 4);
    out.append(data);
    const auto* typed = reinterpret_cast<const Bytef*>(out.data() + start);
    appendBigEndian(out, static_cast<uint32_t>(crc32(0L, typed, static_cast<uInt>(out.size() - start))));
}

// An 8-bit RGB PNG: each row filtered by its left neighbour ("sub"), compressed at zlib's fastest level. A
// 1920x1080 frame takes some 60 ms, a sixth of what a general-purpose encoder's filter search and deflate
// take, so a sequence is written as fast as it renders; the files are about a fifth larger.
bool encodePng(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, std::string& png) {
    const size_t stride = size_t{width} * 3;
    if (width == 0 || height == 0 || rgb.size() != stride * height || width > (1u << 24) ||
        height > (1u << 24)) {
        return false;
    }
    std::vector<uint8_t> filtered((stride + 1) * height);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = rgb.data() + y * stride;
        uint8_t* out = filtered.data() + y * (stride + 1);
        out[0] = 1; // sub
        for (size_t i = 0; i < stride; ++i) {
            out[1 + i] = static_cast<uint8_t>(row[i] - (i >= 3 ? row[i - 3] : 0));
        }
    }
    uLongf compressedSize = compressBound(static_cast<uLong>(filtered.size()));
    std::string compressed(compressedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize, filtered.data(),
                  static_cast<uLong>(filtered.size()), Z_BEST_SPEED) != Z_OK) {
        return false;
    }
    compressed.resize(compressedSize);
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no interlace
    png.assign("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", "");
    return true;
}

// Starts `work` on a thread of its own once fewer than maxPicturesUnderWay are under way.
void startPictureJob(PictureWriter& writer, std::function<void()> work) {
    writer.jobs.remove_if([](const std::unique_ptr<PictureWriter::Job>& job) {
        if (job->done) {
            job->thread.join();
        }
        return job->done.load();
    });
    if (writer.jobs.size() >= maxPicturesUnderWay) {
        writer.jobs.front()->thread.join();
        writer.jobs.pop_front();
    }
    auto job = std::make_unique<PictureWriter::Job>();
    PictureWriter::Job* running = job.get();
    job->thread = std::thread([running, work = std::move(work)] {
        work();
        running->done = true;
    });
    writer.jobs.push_back(std::move(job));
}

} // namespace

std::string writePngExclusively(const std::string& directory, const std::string& stem,
                                const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                                std::string& failure) {
    std::string png;
    if (!encodePng(rgb, width, height, png)) {
        failure = "the picture could not be encoded";
        return "";
    }
    const std::string temporary = writeTemporaryFile(directory, ".mossglen-picture.", png, failure);
    if (temporary.empty()) {
        return "";
    }
    // A link fails where the name is taken, so no picture is ever written over another.
    for (int attempt = 1; attempt <= 10000; ++attempt) {
        const std::string path = (std::filesystem::path(directory) / candidateName(stem, attempt)).string();
        if (link(temporary.c_str(), path.c_str()) == 0) {
            unlink(temporary.c_str());
            return path;
        }
        if (errno != EEXIST) {
            failure = "it cannot be put in place as [" + path + "]: " + std::strerror(errno);
            break;
        }
    }
    if (failure.empty()) {
        failure = "every name from [" + candidateName(stem, 1) + "] on is taken";
    }
    unlink(temporary.c_str());
    return "";
}

bool writePngInPlace(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width,
                     uint32_t height, std::string& failure) {
    std::string png;
    if (!encodePng(rgb, width, height, png)) {
        failure = "the picture could not be encoded";
        return false;
    }
    std::filesystem::path directory = std::filesystem::path(path).parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    const std::string temporary = writeTemporaryFile(directory.string(), ".mossglen-picture.", png, failure);
    if (temporary.empty()) {
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = "it cannot be put in place: " + std::string(std::strerror(errno));
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void savePictureBesideTheFrames(PictureWriter& writer, std::vector<uint8_t> rgb, uint32_t width,
                                uint32_t height) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stem[64];
    std::strftime(stem, sizeof stem, "mossglen-%Y-%m-%d-%H%M%S", &local);
    startPictureJob(writer, [rgb = std::move(rgb), width, height, stem = std::string(stem)] {
        std::string failure;
        const std::string path = writePngExclusively(".", stem, rgb, width, height, failure);
        if (path.empty()) {
            LOG_ERROR("Unable to save the window's frame: " + failure);
        } else {
            LOG_INFO("Saved the window's frame to [" +
                     (std::filesystem::current_path() / std::filesystem::path(path).filename()).string() +
                     "]");
        }
    });
}

void savePictureOfSequence(PictureWriter& writer, std::string path, std::vector<uint8_t> rgb, uint32_t width,
                           uint32_t height) {
    startPictureJob(writer, [&writer, path = std::move(path), rgb = std::move(rgb), width, height] {
        std::string failure;
        if (!writePngInPlace(path, rgb, width, height, failure)) {
            std::lock_guard<std::mutex> lock(writer.failureMutex);
            if (writer.sequenceFailure.empty()) {
                writer.sequenceFailure = "[" + path + "]: " + failure;
            }
        }
    });
}

std::string sequenceFailureOf(PictureWriter& writer) {
    std::lock_guard<std::mutex> lock(writer.failureMutex);
    return writer.sequenceFailure;
}

PictureWriter::~PictureWriter() {
    finishPictures(*this);
}

void finishPictures(PictureWriter& writer) {
    for (const std::unique_ptr<PictureWriter::Job>& job : writer.jobs) {
        job->thread.join();
    }
    writer.jobs.clear();
}
