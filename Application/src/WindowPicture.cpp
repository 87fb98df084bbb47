/*
 * Encodes frames as PNG files on threads of their own and puts each in place under a name not yet
 * taken. A picture is encoded in memory, written to a temporary file and then hard-linked to its
 * final name, so a reader never sees half a file. The PictureWriter holds the running jobs, and
 * finishPictures has to be called before it is destroyed, because destroying a thread not yet
 * joined ends the program.
 */
#include "WindowPicture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <stb_image_write.h>

#include "Diagnostics.h"
#include "FileInput.h"

namespace {

void appendBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::string*>(context);
    bytes->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// `stem`.png, then `stem`-2.png, … for the attempt given.
std::string candidateName(const std::string& stem, int attempt) {
    return stem + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + ".png";
}

} // namespace

std::string writePngExclusively(const std::string& directory, const std::string& stem,
                                const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                                std::string& failure) {
    std::string png;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // The cast makes the product a size_t, so it does not wrap at 32 bits. A 1920 x 1080 picture
    // needs exactly 6,220,800 bytes; any other size is refused before the encoder reads the
    // pixels.
    if (rgb.size() != static_cast<size_t>(width) * height * 3 ||
        stbi_write_png_to_func(appendBytes, &png, w, h, 3, rgb.data(), w * 3) == 0) {
        failure = "the picture could not be encoded";
        return "";
    }
    // The temporary file goes into the target directory because a hard link cannot cross file
    // systems.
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
    // Still empty means the loop ran out of names without another error, which holds only if the
    // caller passed failure in empty.
    if (failure.empty()) {
        failure = "every name from [" + candidateName(stem, 1) + "] on is taken";
    }
    unlink(temporary.c_str());
    return "";
}

void savePictureBesideTheFrames(PictureWriter& writer, std::vector<uint8_t> rgb, uint32_t width,
                                uint32_t height) {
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
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stem[64];
    std::strftime(stem, sizeof stem, "mossglen-%Y-%m-%d-%H%M%S", &local);
    auto job = std::make_unique<PictureWriter::Job>();
    PictureWriter::Job* running = job.get();
    // The thread outlives this call, so it owns the pixels and a string copy of the local stem.
    // The raw pointer stays valid when the unique_ptr moves into the list, as the Job itself does
    // not move.
    job->thread = std::thread([running, rgb = std::move(rgb), width, height, stem = std::string(stem)] {
        std::string failure;
        const std::string path = writePngExclusively(".", stem, rgb, width, height, failure);
        if (path.empty()) {
            LOG_ERROR("Unable to save the window's frame: " + failure);
        } else {
            LOG_INFO("Saved the window's frame to [" +
                     (std::filesystem::current_path() / std::filesystem::path(path).filename()).string() +
                     "]");
        }
        running->done = true;
    });
    writer.jobs.push_back(std::move(job));
}

void finishPictures(PictureWriter& writer) {
    for (const std::unique_ptr<PictureWriter::Job>& job : writer.jobs) {
        job->thread.join();
    }
    writer.jobs.clear();
}
