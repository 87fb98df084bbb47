/*
 * Keeps Vulkan's pipeline cache between runs, so that pipelines built before can be built faster.
 * At creation the file is read, its header compared with the present device and program, and its
 * data handed to the driver; when the file is missing or doesn't pass, the cache starts empty.
 * Saving goes the other way: the driver's data gets a fresh header with size and checksum, and the
 * file is replaced. Path and switch must be set before the cache is created, and one mutex keeps
 * saving and destroying apart.
 */
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "FileInput.h"
#include "TarnInternal.h"

using namespace tarn;

namespace {

// Drivers differ in how well they check the header of their own cache data, and a cache from another device,
// driver or program can crash a careless one: our header in front names what the data was made by, and its
// size and checksum tell a cut or damaged file.
struct CacheFileHeader {
    char magic[8];
    uint32_t headerVersion;
    uint32_t programVersion;
    uint32_t vendorID;
    uint32_t deviceID;
    uint32_t driverVersion;
    uint8_t pipelineCacheUUID[VK_UUID_SIZE];
    // Fills bytes 44 to 47, so that dataSize falls on a multiple of 8 without hidden padding whose
    // bytes would be undefined in the file.
    uint32_t reserved;
    uint64_t dataSize;
    uint64_t checksum;
};
static_assert(sizeof(CacheFileHeader) == 64, "the header is written as it is laid out");

constexpr char cacheMagic[8] = {'M', 'G', 'P', 'C', 'A', 'C', 'H', 'E'};
// Raise this when the header's layout or the checksum changes, so that older files are turned away
// before their other fields are read.
constexpr uint32_t cacheHeaderVersion = 1;

std::mutex& saveMutex() {
    static std::mutex mutex;
    return mutex;
}

// FNV-1a over the data: cheap, and any cut or changed byte shows.
uint64_t checksumOf(const uint8_t* data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 1099511628211ull;
    }
    return hash;
}

// Fills in what identifies the program and device; dataSize and checksum stay zero until a save
// sets them.
CacheFileHeader headerForThisDevice(VkPhysicalDevice physicalDevice) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    CacheFileHeader header{};
    std::memcpy(header.magic, cacheMagic, sizeof cacheMagic);
    header.headerVersion = cacheHeaderVersion;
    header.programVersion = tarnPipelineCacheProgramVersion;
    header.vendorID = properties.vendorID;
    header.deviceID = properties.deviceID;
    header.driverVersion = properties.driverVersion;
    std::memcpy(header.pipelineCacheUUID, properties.pipelineCacheUUID, VK_UUID_SIZE);
    return header;
}

// The data behind the header when the file was written by this program for this device and driver, whole;
// otherwise "" and why not in `reason`.
std::string cacheDataFromFile(const std::string& contents, const CacheFileHeader& expected,
                              std::string& reason) {
    CacheFileHeader header{};
    // The length comes first, or the copy below would read past the end of a short file.
    if (contents.size() < sizeof header) {
        reason = "it is shorter than its header";
        return "";
    }
    std::memcpy(&header, contents.data(), sizeof header);
    if (std::memcmp(header.magic, cacheMagic, sizeof cacheMagic) != 0 ||
        header.headerVersion != cacheHeaderVersion) {
        reason = "it is not a pipeline cache of this program";
        return "";
    }
    if (header.programVersion != expected.programVersion) {
        reason = "it was written by another version of the program";
        return "";
    }
    if (header.vendorID != expected.vendorID || header.deviceID != expected.deviceID ||
        header.driverVersion != expected.driverVersion ||
        std::memcmp(header.pipelineCacheUUID, expected.pipelineCacheUUID, VK_UUID_SIZE) != 0) {
        reason = "it was written for another device or driver";
        return "";
    }
    // This must come before the checksum, which reads dataSize bytes: a header claiming 5000 bytes
    // in a file of 1064 would send it far past the end, where 1064 - 64 = 1000 is the one value
    // accepted.
    if (header.dataSize != contents.size() - sizeof header) {
        reason = "its size does not match its header (cut short or grown)";
        return "";
    }
    const auto* data = reinterpret_cast<const uint8_t*>(contents.data()) + sizeof header;
    if (checksumOf(data, header.dataSize) != header.checksum) {
        reason = "its checksum does not match (damaged)";
        return "";
    }
    // `reason` is left untouched here, and that tells success from failure, since valid data may
    // be empty too.
    return contents.substr(sizeof header);
}

VkPipelineCache createCache(VkDevice device, const std::string& initialData) {
    VkPipelineCacheCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    createInfo.initialDataSize = initialData.size();
    createInfo.pInitialData = initialData.empty() ? nullptr : initialData.data();
    VkPipelineCache cache = VK_NULL_HANDLE;
    throwOnFailure(vkCreatePipelineCache(device, &createInfo, nullptr, &cache),
                   "vk::Device::createPipelineCache");
    return cache;
}

// No problem with the file stops the start: each one ends in empty data, with a warning unless the
// file simply isn't there.
std::string loadCacheData(const std::string& path, VkPhysicalDevice physicalDevice) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return ""; // the first run
    }
    std::string contents;
    std::string reason;
    // The limit applies to the cache data, so the header's 64 bytes are added on top.
    if (!readRegularFile(path, tarnMaxPipelineCacheBytes + sizeof(CacheFileHeader), contents, reason)) {
        LOG_WARNING("The pipeline cache [" + path + "] is not used: " + reason);
        return "";
    }
    std::string data = cacheDataFromFile(contents, headerForThisDevice(physicalDevice), reason);
    if (!reason.empty()) {
        LOG_WARNING("The pipeline cache [" + path + "] is not used and will be replaced: " + reason);
    }
    return data;
}

// Makes the cache's folder where it is missing, then writes the file whole (writeFileOver): a reader sees the
// old file or the new one, never a part. "" or why not.
std::string replaceFileAtomically(const std::string& path, const std::string& bytes) {
    const std::filesystem::path target(path);
    std::error_code error;
    if (target.has_parent_path()) {
        // The result of the creation is not looked at; what counts is whether the directory is
        // there afterwards, made now or earlier.
        std::filesystem::create_directories(target.parent_path(), error);
        if (!std::filesystem::is_directory(target.parent_path(), error)) {
            return "its directory cannot be made";
        }
    }
    // A directory or a device at that path is left alone instead of being replaced.
    if (std::filesystem::exists(target, error) && !std::filesystem::is_regular_file(target, error)) {
        return "it is not a regular file";
    }
    return writeFileOver(path, target.filename().string() + ".", bytes);
}

} // namespace

namespace tarn {

// Needs the device and physical device in the state. When the cache is turned off the handle stays
// null, which Vulkan accepts as building without a cache.
void createPipelineCache() {
    FrameworkState& s = state();
    if (!s.pipelineCacheEnabled) {
        return;
    }
    const std::string data =
        s.pipelineCachePath.empty() ? "" : loadCacheData(s.pipelineCachePath, s.physicalDevice);
    s.pipelineCache = createCache(s.device, data);
}

void destroyPipelineCache() {
    FrameworkState& s = state();
    // Waits for a save in progress, which is still reading the cache from the driver.
    std::lock_guard<std::mutex> lock(saveMutex());
    vkDestroyPipelineCache(s.device, s.pipelineCache, nullptr);
    // Later saves from the state see null and return early.
    s.pipelineCache = VK_NULL_HANDLE;
}

} // namespace tarn

// Stores the settings and nothing more: `enabled` is read when the cache is created, the path both
// then and at each tarnSavePipelineCache.
void tarnSetPipelineCacheFile(const std::string& path, bool enabled) {
    FrameworkState& s = state();
    s.pipelineCachePath = path;
    s.pipelineCacheEnabled = enabled;
}

VkPipelineCache tarnPipelineCache() {
    return state().pipelineCache;
}

// Fills in the fields that a save reads; the rest of the target keeps its defaults.
void tarnSavePipelineCache() {
    const FrameworkState& s = state();
    BuildTarget target;
    target.physicalDevice = s.physicalDevice;
    target.device = s.device;
    target.pipelineCache = s.pipelineCache;
    target.pipelineCachePath = s.pipelineCachePath;
    savePipelineCache(target);
}

void tarn::savePipelineCache(const BuildTarget& target) {
    std::lock_guard<std::mutex> lock(saveMutex());
    if (target.pipelineCache == VK_NULL_HANDLE || target.pipelineCachePath.empty()) {
        return;
    }
    // Vulkan's two-step query: first the size, then the data. If pipelines built meanwhile made
    // the cache grow, the second call reports VK_INCOMPLETE, nothing is written and the old file
    // stays.
    size_t size = 0;
    if (vkGetPipelineCacheData(target.device, target.pipelineCache, &size, nullptr) != VK_SUCCESS) {
        return;
    }
    // Room for the header is left in front, so the driver writes its data from byte 64 on and file
    // and data share one buffer.
    std::string bytes(sizeof(CacheFileHeader) + size, '\0');
    if (vkGetPipelineCacheData(target.device, target.pipelineCache, &size,
                               bytes.data() + sizeof(CacheFileHeader)) != VK_SUCCESS) {
        return;
    }
    // The second call may return fewer bytes than announced: with 1000 announced and 990 written,
    // the 1064 bytes shrink to 1054, and size and checksum cover just the 990.
    bytes.resize(sizeof(CacheFileHeader) + size);
    CacheFileHeader header = headerForThisDevice(target.physicalDevice);
    header.dataSize = size;
    header.checksum = checksumOf(reinterpret_cast<const uint8_t*>(bytes.data()) + sizeof header, size);
    std::memcpy(bytes.data(), &header, sizeof header);
    const std::string failure = replaceFileAtomically(target.pipelineCachePath, bytes);
    if (!failure.empty()) {
        LOG_WARNING("The pipeline cache [" + target.pipelineCachePath + "] is not written: " + failure);
    }
}
