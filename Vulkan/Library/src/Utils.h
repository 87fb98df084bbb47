#pragma once
// KELDA, the base framework: command line, framework bootstrap, projection and screenshot capture.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <vulkan/vulkan.h>

#include "Tarn.h"

struct CommandLineOptions {
    bool showHelp = false;    // --help or -h: print the usage and exit
    bool showVersion = false; // --version: print the version and exit
    bool runHeadless = false;
    bool hasInitCamera = false;
    bool hasInitRenderer = false;
    bool hasFilename = false;
    std::string filename;
    std::string initCameraPath;
    std::string initRendererPath;
    // --time: the moment of the animation rendered, instead of the live clock; --frames: a sequence of that
    // many PNG frames from that moment, --fps apart (a headless run).
    bool hasTime = false;
    double timeSeconds = 0.0;
    uint32_t frames = 0;
    double framesPerSecond = 30.0;
    bool replaceFrames = false; // --overwrite: a sequence may replace the files at its names
};

// The limits of the moment switches: --time from 0 to this, --frames from 1 to this, --fps above 0 up to
// this. Reaching a moment steps the particles 30 times a second of animation, so the time is bounded too.
constexpr double maxSceneTimeSeconds = 3600.0;
constexpr uint32_t maxSequenceFrames = 100000;
constexpr double maxFramesPerSecond = 240.0;

// Fills `options` from the program's arguments. A value switch standing last has no value and is ignored.
void parseCommandLine(CommandLineOptions& options, int argc, const char* const* argv);
// Whether the arguments ask for the usage or the version, which the program prints and exits on, before
// anything else (no window, no display needed).
bool asksForHelpOrVersion(int argc, const char* const* argv);
// The usage: the switches, the keys and where the settings live.
std::string usageText();

// Vulkan-style perspective projection (y down, depth 0..1) for a right-handed view space looking along -z.
glm::mat4 makePerspectiveProjection(float fovyRadians, float aspect, float nearDistance, float farDistance);

// Brings up tarn for the application's swapchain and uploads the teapot. Returns tarnInitFramework's result.
bool initBaseFramework(VkInstance instance, VkSurfaceKHR surface, VkPhysicalDevice physicalDevice,
                       VkDevice device, VkQueue queue, const TarnSwapchainConfig& swapchainConfig);

// Releases the teapot and tears tarn down.
void destroyBaseFramework();

// Uploads the built-in teapot into host-visible buffers (used by initBaseFramework).
void loadTeapotGeometry();

// Teapot data after the upload's transform, for inspection.
struct TeapotGeometry {
    VkBuffer positionsBuffer = VK_NULL_HANDLE;
    VkBuffer indicesBuffer = VK_NULL_HANDLE;
    uint32_t indexCount = 0;
};
TeapotGeometry teapotGeometry();

// The 512 teapot positions (x, y, z) as uploaded (scaled by 0.8, z mirrored) and the 1728 indices.
const float* teapotTransformedPositions();
const uint32_t* teapotIndices();

// First memory type in `typeBits` having all `properties`; fatal when there is none.
uint32_t findMemoryTypeIndex(uint32_t typeBits, VkPhysicalDevice physicalDevice,
                             VkMemoryPropertyFlags properties);

// Whether presentable images of `format` can be read back as 8-bit RGB: the 8-bit RGBA and BGRA formats and
// the 10-bit A2R10G10B10 and A2B10G10R10 ones.
bool screenshotFormatSupported(VkFormat format);
// A presentable image (in the present layout, which it keeps) read back as three bytes a pixel, rows from the
// top, converted from its own format; empty when the format is not supported or the memory cannot be mapped.
std::vector<uint8_t> readPresentableImage(VkImage image, uint32_t width, uint32_t height, VkFormat format,
                                          VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue,
                                          uint32_t queueFamilyIndex);
// Copies a presentable image into a binary PPM file "<baseName>.ppm". Stops the program (fatalError) when
// the file cannot be written.
void saveScreenshot(std::string baseName, VkImage image, uint32_t width, uint32_t height, VkFormat format,
                    VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue,
                    uint32_t queueFamilyIndex);
