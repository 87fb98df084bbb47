#pragma once
// F12: the window's frame as a PNG in the working directory, encoded and written beside the frames. Each
// picture gets a name of its own, and a file appears only whole.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// `rgb` (rows from the top, three bytes a pixel) as an 8-bit RGB PNG, by libpng: each row filtered by its
// left neighbour ("sub"), compressed at zlib's fastest level. A 1920x1080 frame takes some 35 ms, a fraction
// of what libpng's default filter search and level take (bench/PictureBench.cpp), so a sequence is written
// as fast as it renders; the files are a little larger. False for an empty or oversized picture.
bool encodePng(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, std::string& png);

// Writes `rgb` (rows from the top, three bytes a pixel) as a PNG named `stem` + ".png" in `directory`, or
// `stem` + "-2.png", "-3.png", … where the name is taken: never over another file. The picture is written to
// a temporary file, every write and the close checked, then linked into place, so that a full disk or any
// other failure leaves no file behind. Returns the path written, or "" with the reason in `failure`.
std::string writePngExclusively(const std::string& directory, const std::string& stem,
                                const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                                std::string& failure);

// Writes `rgb` as a PNG at `path`, over a file already there: through a temporary file in its directory,
// every write and the close checked, then renamed into place, so that no partial file is ever seen there.
// False with the reason in `failure`.
bool writePngInPlace(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width,
                     uint32_t height, std::string& failure);

// The pictures being written beside the frames, and the first failure of a sequence's. Its destructor waits
// for every picture under way, so that no thread outlives it on any path, an exception's included.
struct PictureWriter {
    struct Job {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::mutex failureMutex;
    std::string sequenceFailure;
    std::list<std::unique_ptr<Job>> jobs; // last: the jobs use the fields above
    PictureWriter() = default;
    PictureWriter(const PictureWriter&) = delete;
    PictureWriter& operator=(const PictureWriter&) = delete;
    ~PictureWriter();
};

// How many pictures may be under way at once: a further one waits for the oldest.
constexpr size_t maxPicturesUnderWay = 4;

// Writes the picture on a thread of its own, named by the local date and time, in the working directory; its
// LOG line (or ERROR line) follows when it is done.
void savePictureBesideTheFrames(PictureWriter& writer, std::vector<uint8_t> rgb, uint32_t width,
                                uint32_t height);
// Writes `rgb` as a new PNG at `path`: through a temporary file in its directory, put in place only while
// no file has the name. False with the reason in `failure`.
bool writePngAsNew(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                   std::string& failure);

// NAME-0000.png, NAME-0001.png, ...: as many digits as the last frame needs, at least four, so that the names
// sort in frame order.
std::string sequenceFrameName(const std::string& name, uint32_t frame, uint32_t frames);
// Why a sequence of `frames` named from `name` cannot start, or "": its folder must be there, and no file
// may have one of its names, unless `replace` allows regular files and links there to be replaced (a link is
// replaced, never followed). Names the first file in the way and how many there are.
std::string sequenceNamesRefusal(const std::string& name, uint32_t frames, bool replace);

// One frame of a sequence, written as `path` on a thread of its own, as a new file or, with `replace`, over
// the one there; a failure is kept for sequenceFailureOf.
void savePictureOfSequence(PictureWriter& writer, std::string path, std::vector<uint8_t> rgb, uint32_t width,
                           uint32_t height, bool replace);
// The first sequence frame that could not be written, and why; empty while none failed.
std::string sequenceFailureOf(PictureWriter& writer);
// Waits for every picture under way.
void finishPictures(PictureWriter& writer);
