/*
 * Encodes RGB frames as PNGs in memory and puts them on disk under one of three naming policies:
 * the next free name, over the file already there, or only as a new file. The save functions take
 * the pixels by value and move them into a job on its own thread, so the caller goes on unless too
 * many jobs are under way. Jobs report through the log or, for a sequence, through the writer's
 * failure text, which its mutex guards. The job list has no lock, so starting and finishing
 * pictures belongs to one thread. A sequence's outcome is settled only once finishPictures has
 * returned.
 */
#include "WindowPicture.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <png.h>

#include "Diagnostics.h"
#include "LocalTime.h"
#include "FileInput.h"
#include "FilePlacement.h"

namespace {

// `stem`.png, then `stem`-2.png, … for the attempt given.
std::string candidateName(const std::string& stem, int attempt) {
    // The first attempt carries no number, so stem "a" gives a.png, then a-2.png and a-3.png.
    return stem + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + ".png";
}

// libpng calls this repeatedly, in file order, with pieces of the stream. The I/O pointer is the
// string that encodePng passed to png_set_write_fn, so the pieces simply add up there.
void appendToPng(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// The bytes go to memory, so there is nothing to flush. It is still passed to libpng, whose
// default flush would treat the I/O pointer as a FILE.
void noFlush(png_structp) {}

// Starts `work` on a thread of its own once fewer than maxPicturesUnderWay are under way.
void startPictureJob(PictureWriter& writer, std::function<void()> work) {
    writer.jobs.remove_if([](const std::unique_ptr<PictureWriter::Job>& job) {
        if (job->done) {
            job->thread.join();
        }
        return job->done.load();
    });
    // New jobs join at the back, so the front is the oldest. At the limit the calling thread
    // blocks here until that picture is finished, which also bounds how many frames' pixels are
    // held in memory.
    if (writer.jobs.size() >= maxPicturesUnderWay) {
        writer.jobs.front()->thread.join();
        writer.jobs.pop_front();
    }
    auto job = std::make_unique<PictureWriter::Job>();
    // The thread needs a pointer that outlasts the local unique_ptr: moving it into the list
    // leaves the Job itself at the same address.
    PictureWriter::Job* running = job.get();
    job->thread = std::thread([running, work = std::move(work)] {
        work();
        // Set last, so a job that reads as done has no work left and joining it hardly waits.
        running->done = true;
    });
    writer.jobs.push_back(std::move(job));
}

} // namespace

bool encodePng(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, std::string& png) {
    const size_t stride = size_t{width} * 3;
    // The buffer must hold exactly the rows, without padding: 1920x1080 needs a stride of 5760 and
    // 6220800 bytes. Checking this first keeps the row pointers below inside it.
    if (width == 0 || height == 0 || rgb.size() != stride * height || width > (1u << 24) ||
        height > (1u << 24)) {
        return false;
    }
    png.clear();
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = writer != nullptr ? png_create_info_struct(writer) : nullptr;
    // libpng reports its errors by a long jump back here; nothing in this frame has a destructor to skip.
    if (info == nullptr || setjmp(png_jmpbuf(writer))) {
        // Reached when either struct could not be created, or by the jump from a later libpng
        // call. Both pointers were set before setjmp and stay unchanged until the final destroy,
        // so they still hold their values after the jump. Clearing the string drops a half-written
        // stream.
        png_destroy_write_struct(&writer, &info);
        png.clear();
        return false;
    }
    png_set_write_fn(writer, &png, appendToPng, noFlush);
    png_set_IHDR(writer, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(writer, 1);
    png_write_info(writer, info);
    for (uint32_t y = 0; y < height; ++y) {
        png_write_row(writer, rgb.data() + size_t{y} * stride);
    }
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    return true;
}

std::string writePngExclusively(const std::string& directory, const std::string& stem,
                                const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                                std::string& failure) {
    std::string png;
    if (!encodePng(rgb, width, height, png)) {
        failure = "the picture could not be encoded";
        return "";
    }
    // Encoding comes first, so a picture that cannot be encoded never touches the disk. The
    // temporary file sits in the target directory, where it can be linked to its final name.
    const std::string temporary = writeTemporaryFile(directory, ".mossglen-picture.", png, failure);
    if (temporary.empty()) {
        return "";
    }
    // The name is taken only while no file has it, so no picture is ever written over another.
    for (int attempt = 1; attempt <= 10000; ++attempt) {
        const std::string path = utf8FromPath(pathFromUtf8(directory) / candidateName(stem, attempt));
        bool taken = false;
        const std::string reason = placeFileWithoutReplacing(temporary, path, taken);
        if (reason.empty()) {
            return path;
        }
        // Only a taken name is worth another attempt. Any other reason would meet the next name as
        // well, so it ends the search.
        if (!taken) {
            failure = "it cannot be put in place as [" + path + "]: " + reason;
            break;
        }
    }
    // A failure still empty here means the loop ran through its 10000 names, so callers must pass
    // `failure` in empty.
    if (failure.empty()) {
        failure = "every name from [" + candidateName(stem, 1) + "] on is taken";
    }
    removeOwnFile(temporary);
    return "";
}

bool writePngInPlace(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width,
                     uint32_t height, std::string& failure) {
    std::string png;
    if (!encodePng(rgb, width, height, png)) {
        failure = "the picture could not be encoded";
        return false;
    }
    failure = writeFileOver(path, ".mossglen-picture.", png);
    return failure.empty();
}

bool writePngAsNew(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                   std::string& failure) {
    std::string png;
    if (!encodePng(rgb, width, height, png)) {
        failure = "the picture could not be encoded";
        return false;
    }
    bool taken = false;
    // The helper's reason is empty on success. For a taken name it is replaced by a fixed message,
    // so that case is reported as a failure whatever the helper returned.
    failure = writeFileAsNew(path, ".mossglen-picture.", png, taken);
    if (taken) {
        failure = "a file of that name appeared while the sequence ran";
    }
    return failure.empty();
}

std::string sequenceFrameName(const std::string& name, uint32_t frame, uint32_t frames) {
    // The width comes from the last index, not the count: 10000 frames end at 9999 and keep four
    // digits, while 12000 end at 11999 and need five, so frame 7 becomes 00007.
    const int digits = std::max<int>(4, static_cast<int>(std::to_string(frames - 1).size()));
    std::string number = std::to_string(frame);
    number.insert(0, static_cast<size_t>(std::max(0, digits - static_cast<int>(number.size()))), '0');
    return name + "-" + number + ".png";
}

std::string sequenceNamesRefusal(const std::string& name, uint32_t frames, bool replace) {
    std::filesystem::path folder = pathFromUtf8(name).parent_path();
    std::error_code error;
    // A bare name has no parent folder and refers to the working directory, so there is nothing to
    // check.
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        return "its folder [" + utf8FromPath(folder) + "] is not there";
    }
    std::string first;
    uint32_t inTheWay = 0;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        const std::string path = sequenceFrameName(name, frame, frames);
        // The link itself, never what it points to: a dangling link holds the name too.
        const std::filesystem::file_status status =
            std::filesystem::symlink_status(pathFromUtf8(path), error);
        // Only a definite "not found" counts as free. A name whose status cannot be read has
        // another type and is counted as in the way, with or without `replace`.
        if (status.type() == std::filesystem::file_type::not_found) {
            continue;
        }
        const bool canReplace = status.type() == std::filesystem::file_type::regular ||
                                status.type() == std::filesystem::file_type::symlink;
        if (replace && canReplace) {
            continue;
        }
        if (first.empty()) {
            first = path;
        }
        ++inTheWay;
    }
    if (inTheWay == 0) {
        return "";
    }
    const std::string count =
        std::to_string(inTheWay) + (inTheWay == 1 ? " of its names is" : " of its names are");
    return replace
               ? count + " taken by what is not a regular file or a link, the first [" + first +
                     "]: even --overwrite replaces only those"
               : count + " taken already, the first [" + first +
                     "]: remove those files, choose another --filename, or give --overwrite to replace them";
}

void savePictureBesideTheFrames(PictureWriter& writer, std::vector<uint8_t> rgb, uint32_t width,
                                uint32_t height) {
    const std::time_t now = std::time(nullptr);
    const std::tm local = localCalendarTime(now);
    char stem[64];
    std::strftime(stem, sizeof stem, "mossglen-%Y-%m-%d-%H%M%S", &local);
    // The time is taken on the calling thread, so the name tells when the picture was asked for,
    // not when it was written. The stem is copied into a string because the char array is gone
    // once this function returns. Two pictures within one second share a stem, and the later one
    // to be placed gets "-2".
    startPictureJob(writer, [rgb = std::move(rgb), width, height, stem = std::string(stem)] {
        std::string failure;
        const std::string path = writePngExclusively(".", stem, rgb, width, height, failure);
        if (path.empty()) {
            LOG_ERROR("Unable to save the window's frame: " + failure);
        } else {
            LOG_INFO("Saved the window's frame to [" +
                     utf8FromPath(std::filesystem::current_path() / pathFromUtf8(path).filename()) + "]");
        }
    });
}

void savePictureOfSequence(PictureWriter& writer, std::string path, std::vector<uint8_t> rgb, uint32_t width,
                           uint32_t height, bool replace) {
    // The job holds a reference to the writer, which must therefore stay alive until the job ends;
    // the writer's destructor waits for that.
    startPictureJob(writer, [&writer, path = std::move(path), rgb = std::move(rgb), width, height, replace] {
        std::string failure;
        const bool written = replace ? writePngInPlace(path, rgb, width, height, failure)
                                     : writePngAsNew(path, rgb, width, height, failure);
        if (!written) {
            std::lock_guard<std::mutex> lock(writer.failureMutex);
            // Jobs run side by side, so the failure kept is the first to get here, not necessarily
            // that of the lowest frame.
            if (writer.sequenceFailure.empty()) {
                writer.sequenceFailure = "[" + path + "]: " + failure;
            }
        }
    });
}

std::string sequenceFailureOf(PictureWriter& writer) {
    // Returns a copy made under the lock, since jobs may still be writing the text.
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
    // With the list empty, a further call, such as the destructor's after an explicit one, has
    // nothing to wait for.
    writer.jobs.clear();
}
