#pragma once
// The F3 overlay, drawn last in the scene's render pass: frame times, GPU time per pass, the display flags as
// controls, the camera, the swapchain extent and the last reload. Never made in a headless run.

#include <chrono>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

struct Application;
struct Tooling;
struct VulkanContext;
struct WindowInput;

struct Overlay {
    bool created = false;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkQueryPool timestamps = VK_NULL_HANDLE;
    double nanosecondsPerTick = 1.0;
    std::vector<std::string> passes;      // names of the passes timed in the last shown frame
    std::vector<float> passMilliseconds;  // their GPU times
    std::vector<float> frameMilliseconds; // the last frames' times, oldest first
    std::chrono::steady_clock::time_point lastFrameStart{};
    bool drawn = false;   // laid out for this frame: shown, or showing the shaders that wait
    std::string progress; // long work under way ("Stepping the animation to 600 s: 35 %"), shown alone
};

// Frames kept for the frame-time graph.
constexpr size_t overlayFrameHistory = 300;

// Sets up Dear ImGui for the window and the scene's render pass (its callbacks chain the ones installed
// before it) and the timestamp queries.
void createOverlay(Application& app);
void destroyOverlay(const VulkanContext& vulkan, WindowInput& input, Tooling& tooling);
// Counts the frame's time; when the overlay is shown, lays out its widgets for this frame.
void prepareOverlayFrame(Application& app);
// Records the overlay into the scene's render pass when it was laid out for this frame.
void recordOverlay(const Tooling& tooling, VkCommandBuffer commandBuffer);
// Whether this frame's passes are timed: whenever the overlay exists, shown or hidden. A GPU writes a
// timestamp for next to nothing; a software device hands the work recorded before each one to its
// rasteriser threads, so that the next pass is set up while they shade this one.
bool overlayTimesPasses(const Overlay& overlay);
// The timestamp of the start (index 0) and after each pass (1, 2, ...).
void writeOverlayTimestamp(const Overlay& overlay, VkCommandBuffer commandBuffer, uint32_t index);
void resetOverlayTimestamps(const Overlay& overlay, VkCommandBuffer commandBuffer);
// Reads the timestamps of the frame that has just finished.
void readOverlayTimestamps(const VulkanContext& vulkan, Tooling& tooling,
                           const std::vector<std::string>& passes);
// Text of any length as the overlay shows it: at most `maxLines` lines of at most `maxLineCharacters`
// characters (a longer line is cut with "..."), then "... N more lines; the full text is in the log". Dear
// ImGui's draw lists hold 65,536 vertices, four a character: a message of thousands of lines or one line of
// thousands of words would overflow them.
std::string overlayTextOf(const std::string& text, size_t maxLines = 40, size_t maxLineCharacters = 200);
// The first line of a failure that says an error as compilers print it ("file:12: error: ..."), or else its
// first line; shortened to one line of at most 160 characters.
std::string firstProblemOf(const std::string& failure);
// A frame this many times the median or more is marked in the overlay.
constexpr float slowFrameFactor = 4.0f;
// "A frame took 950 ms, 95 times the median, 12 frames ago" for the slowest of `frames` when it is at least
// slowFrameFactor times their median; "" otherwise.
std::string slowFrameText(const std::vector<float>& frames);
// Seconds a compile's warnings stay in the banner shown while the overlay is hidden.
constexpr double bannerWarningSeconds = 10.0;
// The median of the frame times kept, in milliseconds (0 without any).
float medianFrameMilliseconds(const std::vector<float>& frames);
