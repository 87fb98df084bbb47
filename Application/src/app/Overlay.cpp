/*
 * Draws a Dear ImGui window over the rendered image with controls, frame and GPU pass times, and
 * the state of shader reloads. createOverlay must run first; the created flag it sets is what the
 * frame functions and destroyOverlay test. For each frame, prepareOverlayFrame updates the frame
 * history, picks one of three windows or none and leaves finished draw data, which recordOverlay
 * then puts into a command buffer. GPU times take a separate path: timestamps are reset, written
 * around the passes and read back into the Overlay struct, where a later frame's widgets print
 * them. The text helpers shorten compiler output to fit the window.
 */
#include "Overlay.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_vulkan.h>

#include "Input.h"
#include "LocalTime.h"
#include "Application.h"
#include "GlslCompiler.h"
#include "OneTimeCommands.h"
#include "Tarn.h"

namespace {

// Size of the query pool. One timestamp precedes the first pass, so at most 31 passes can be
// timed.
constexpr uint32_t maxTimestamps = 32;

// The context test comes before GetIO, which needs a current context. While the overlay is hidden
// the answer is false, even if a banner or progress window is on screen.
bool overlayWantsMouse(const WindowInput& input) {
    return input.overlayVisible && ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantCaptureMouse;
}

void checkOverlayResult(VkResult result) {
    if (result != VK_SUCCESS) {
        throw std::runtime_error("The overlay's Vulkan back end failed: " + std::to_string(result));
    }
}

// Room for the few image sets the ImGui back end allocates. The free flag allows sets to be given
// back one at a time; without it vkFreeDescriptorSets may not be used on this pool.
VkDescriptorPool createOverlayDescriptorPool(VkDevice device) {
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4};
    VkDescriptorPoolCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    createInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    createInfo.maxSets = 4;
    createInfo.poolSizeCount = 1;
    createInfo.pPoolSizes = &size;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    checkOverlayResult(vkCreateDescriptorPool(device, &createInfo, nullptr, &pool));
    return pool;
}

// The copy has to finish on the GPU before the upload objects are destroyed, because the recorded
// commands still read from them. That is why the submission waits.
void uploadFonts(const VulkanContext& vulkan, const SceneResources& scene) {
    const VkCommandBuffer commandBuffer = beginOneTimeCommands(vulkan.device, scene.commandPool);
    ImGui_ImplVulkan_CreateFontsTexture(commandBuffer);
    submitOneTimeCommandsAndWait(vulkan.device, scene.commandPool, vulkan.queue, commandBuffer);
    ImGui_ImplVulkan_DestroyFontUploadObjects();
}

// Clamping keeps an index outside 0 to 2 from reading past the array.
const char* cullModeName(int index) {
    const char* names[] = {"none", "back faces", "front faces"};
    return names[std::clamp(index, 0, 2)];
}

// Without a newline, find returns npos and substr yields the whole text.
std::string firstLineOf(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// " (and N more lines, F3)" for a text of more than one line.
std::string moreLinesOf(const std::string& text) {
    // Counts newlines, so "a\nb\nc" gives 2 and the text " (and 2 more lines, F3)".
    const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    return lines == 0 ? ""
                      : " (and " + std::to_string(lines) + " more line" + (lines == 1 ? "" : "s") + ", F3)";
}

std::string clockText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const std::tm local = localCalendarTime(seconds);
    // The format needs 8 characters and the terminator, which fits the 16 bytes.
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Reads only what prepareOverlayFrame and readOverlayTimestamps stored earlier. With an empty
// history the median is 0, and the frame rate is then shown as 0 instead of dividing by it.
void frameTimeWidgets(const Overlay& overlay) {
    const float median = medianFrameMilliseconds(overlay.frameMilliseconds);
    const float last = overlay.frameMilliseconds.empty() ? 0.0f : overlay.frameMilliseconds.back();
    ImGui::Text("Frame: last %.1f ms, median %.1f ms (%.1f frames/s) over the last %zu frames", last, median,
                median > 0.0f ? 1000.0f / median : 0.0f, overlay.frameMilliseconds.size());
    const std::string slow = slowFrameText(overlay.frameMilliseconds);
    if (!slow.empty()) {
        ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", slow.c_str());
    }
    if (!overlay.frameMilliseconds.empty()) {
        // Scales the plot to the slowest frame in the history plus a tenth, so a peak of 20 ms
        // puts the top at 22 ms. The check above matters because max_element of an empty range
        // must not be dereferenced.
        const float highest =
            *std::max_element(overlay.frameMilliseconds.begin(), overlay.frameMilliseconds.end());
        ImGui::PlotLines("##frames", overlay.frameMilliseconds.data(),
                         static_cast<int>(overlay.frameMilliseconds.size()), 0, nullptr, 0.0f, highest * 1.1f,
                         ImVec2(420.0f, 70.0f));
    }
    if (ImGui::CollapsingHeader("GPU time per pass", ImGuiTreeNodeFlags_DefaultOpen)) {
        // Indexing both vectors with one counter relies on readOverlayTimestamps giving them the
        // same length.
        for (size_t i = 0; i < overlay.passes.size(); ++i) {
            ImGui::Text("%7.2f ms  %s", static_cast<double>(overlay.passMilliseconds[i]),
                        overlay.passes[i].c_str());
        }
    }
}

// Each checkbox edits a local copy of its flag. The real state changes only through the toggle
// function, called when ImGui reports a click, and the copy is taken afresh on the next frame.
void displayControls() {
    bool wireframe = wireframeEnabled != 0;
    if (ImGui::Checkbox("Wireframe (F1)", &wireframe)) {
        toggleWireframe();
    }
    ImGui::SameLine();
    if (ImGui::Button((std::string("Cull: ") + cullModeName(cullModeIndex) + " (F2)").c_str())) {
        nextCullMode();
    }
    bool normals = showNormals;
    if (ImGui::Checkbox("Normals (N)", &normals)) {
        toggleNormals();
    }
    ImGui::SameLine();
    bool texcoords = showTexcoords;
    if (ImGui::Checkbox("Texture coordinates (T)", &texcoords)) {
        toggleTexcoords();
    }
    bool mouse = manualCamera;
    if (ImGui::Checkbox("Mouse camera (M)", &mouse)) {
        toggleCameraMode();
    }
}

// Each unit whose last reload was refused: its error, and the files that wait behind it.
void waitingWidgets(const Tooling& tooling) {
    // The verb follows the number of files: one file "waits", several "wait".
    for (const auto& [files, unit] : tooling.reload.waiting) {
        ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f),
                           "%s wait%s since %s; the previous builds draw:", files.c_str(),
                           unit.files.size() == 1 ? "s" : "", clockText(unit.at).c_str());
        // Wraps long compiler lines at 40 font heights, since an auto-resizing window would
        // otherwise grow with them. The push must be matched by the pop below.
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
        // Unformatted output, so a percent sign in a compiler message is not taken for a format
        // specifier.
        ImGui::TextUnformatted(overlayTextOf(unit.failure).c_str());
        ImGui::PopTextWrapPos();
    }
}

// The warnings of the shaders' last compiles that answered at most `withinSeconds` ago (all of them when 0).
std::map<std::string, GlslWarnings> recentWarnings(double withinSeconds) {
    // Filters a local copy, so warnings too old for the banner still appear in the full overlay,
    // which passes 0.
    std::map<std::string, GlslWarnings> warnings = glslWarnings();
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(warnings, [&](const auto& entry) {
        return withinSeconds > 0.0 &&
               std::chrono::duration<double>(now - entry.second.at).count() > withinSeconds;
    });
    return warnings;
}

// A positive limit gives the banner form, the first line plus a count of the rest. With 0 the text
// is shown at length, within the limits of overlayTextOf.
void warningWidgets(double withinSeconds) {
    for (const auto& [file, warnings] : recentWarnings(withinSeconds)) {
        ImGui::TextColored(ImVec4(1.0f, 0.85f, 0.3f, 1.0f), "%s",
                           (withinSeconds > 0.0 ? firstLineOf(warnings.text) + moreLinesOf(warnings.text)
                                                : overlayTextOf(warnings.text))
                               .c_str());
    }
}

void reloadWidgets(const Tooling& tooling) {
    if (reloadRunning(tooling.reload)) {
        ImGui::TextColored(ImVec4(1.0f, 0.85f, 0.3f, 1.0f), "%s", reloadRunningText(tooling.reload).c_str());
    }
    if (!tooling.reload.note.empty()) {
        ImGui::Text("Save at %s: %s", clockText(tooling.reload.noteAt).c_str(), tooling.reload.note.c_str());
    }
    const TarnReloadReport& reload = tarnLastReload();
    // The hint appears only if no reload was attempted and no unit waits. An attempt that built no
    // pipelines prints neither this nor the line below, leaving the note and the waiting units to
    // tell the outcome.
    if (!reload.attempted && tooling.reload.waiting.empty()) {
        ImGui::TextUnformatted("Reload: none yet (F5, or save a shader)");
    } else if (reload.attempted && reload.pipelineCount > 0) {
        ImGui::Text("Reload at %s: %zu pipelines in %.0f ms", clockText(reload.finishedAt).c_str(),
                    reload.pipelineCount, reload.seconds * 1000.0);
    }
    waitingWidgets(tooling);
    warningWidgets(0.0);
}

// Shown while the overlay is hidden: each waiting unit's files and first error, one line each, and the
// warnings of compiles of the last seconds.
void bannerWidgets(const Tooling& tooling) {
    for (const auto& [files, unit] : tooling.reload.waiting) {
        ImGui::TextColored(
            ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s",
            (files + " (previous build draws): " + firstProblemOf(unit.failure) + moreLinesOf(unit.failure))
                .c_str());
    }
    warningWidgets(bannerWarningSeconds);
}

} // namespace

// Picks the first line containing ": error: ", so for "a: warning: x\nb: error: y" the result is
// "b: error: y". If no line has the marker, the first line stands in. Either way the result is one
// line, cut after 160 characters.
std::string firstProblemOf(const std::string& failure) {
    size_t start = 0;
    while (start < failure.size()) {
        // Taking the minimum turns npos, for a last line without a newline, into the text's
        // length, so that the loop ends after it.
        const size_t end = std::min(failure.find('\n', start), failure.size());
        const std::string line = failure.substr(start, end - start);
        if (line.find(": error: ") != std::string::npos) {
            return overlayTextOf(line, 1, 160);
        }
        start = end + 1;
    }
    return overlayTextOf(firstLineOf(failure), 1, 160);
}

// Keeps the first maxLines lines, marks those cut at maxLineCharacters with "...", and ends with a
// count of the lines left out. For "a\nb\nc" and two lines, it shows a and b and then reports 1
// more.
std::string overlayTextOf(const std::string& text, size_t maxLines, size_t maxLineCharacters) {
    std::string shown;
    size_t lines = 0;
    size_t start = 0;
    // The comparison includes text.size() so that an empty text still passes once, and an empty
    // piece after a final newline counts as a line.
    for (; start <= text.size() && lines < maxLines; ++lines) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const size_t length = end - start;
        shown += text.substr(start, std::min(length, maxLineCharacters));
        shown += length > maxLineCharacters ? "...\n" : "\n";
        start = end + 1;
    }
    size_t more = 0;
    // Counts the remaining lines without copying them. Setting the position to size + 1 after the
    // last line ends the loop.
    for (size_t at = start; at <= text.size(); ++more) {
        const size_t end = text.find('\n', at);
        at = end == std::string::npos ? text.size() + 1 : end + 1;
    }
    if (more > 0) {
        shown += "... " + std::to_string(more) + " more lines; the full text is in the log\n";
    }
    // Each piece above ended in a newline, and the last one is removed here. The check is needed
    // because pop_back on an empty string is undefined.
    if (!shown.empty()) {
        shown.pop_back();
    }
    return shown;
}

// Returns an empty string when there is nothing to report: no frames, a median of zero, which
// could not be divided by, or a slowest frame below slowFrameFactor times the median.
std::string slowFrameText(const std::vector<float>& frames) {
    const float median = medianFrameMilliseconds(frames);
    if (frames.empty() || median <= 0.0f) {
        return "";
    }
    const auto slowest = std::max_element(frames.begin(), frames.end());
    if (*slowest < slowFrameFactor * median) {
        return "";
    }
    // The history runs from oldest to newest, so the distance from the end is the age: index 7 of
    // 10 frames gives 2 frames ago, and the newest gives 0. Among equal maxima, max_element finds
    // the oldest.
    const auto ago = static_cast<size_t>(frames.end() - slowest - 1);
    char text[160];
    std::snprintf(text, sizeof text, "A frame took %.0f ms, %.0f times the median, %zu frame%s ago",
                  static_cast<double>(*slowest), static_cast<double>(*slowest / median), ago,
                  ago == 1 ? "" : "s");
    return text;
}

// For an even count this is the upper of the two middle values: 10, 30, 20, 40 gives 30.
float medianFrameMilliseconds(const std::vector<float>& frames) {
    if (frames.empty()) {
        return 0.0f;
    }
    // nth_element reorders its input, so it works on a copy; the caller's history must stay in
    // order of time.
    std::vector<float> sorted = frames;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                     sorted.end());
    return sorted[sorted.size() / 2];
}

// The window system's back end asks the X server for the window's size, its focus and the cursor at every
// frame: three round trips that wait behind the server's copy of the last image. The window's size is the
// swapchain's, the cursor comes with its motion events and the buttons are kept by the window library, so
// the frame's input is set from what the program already knows. Keys and the wheel still arrive through
// the back end's callbacks.
static void startOverlayInput(Application& app, float secondsSinceLastFrame) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(app.presentation.extent.width),
                            static_cast<float>(app.presentation.extent.height));
    // DisplaySize is already in swapchain pixels, so no further scaling applies.
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    io.DeltaTime = std::max(secondsSinceLastFrame, 1e-4f); // ImGui asserts a positive step
    io.MousePos = ImVec2(static_cast<float>(app.input.cursorX), static_cast<float>(app.input.cursorY));
    bool pressed[3];
    takeMousePresses(app.input, pressed);
    for (int i = 0; i < 3; ++i) {
        // Down if either source says so, which lets a press count even when the button is up again
        // by the time of this poll. GLFW and ImGui both number the buttons left, right, middle.
        io.MouseDown[i] = pressed[i] || glfwGetMouseButton(app.window, i) == GLFW_PRESS;
    }
}

// Needs the window, device, swapchain, render pass and scene command pool to exist already. Within
// it, the ImGui context comes before both back ends, and the descriptor pool before the Vulkan one
// that is handed it.
void createOverlay(Application& app) {
    Overlay& overlay = app.tooling.overlay;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr; // no window layout file written into the working directory
    ImGui::StyleColorsDark();
    // With true, the back end installs its own window callbacks and passes events on to those set
    // before. A callback set on the window later would replace the back end's and cut off keys and
    // wheel.
    ImGui_ImplGlfw_InitForVulkan(app.window, true);
    overlay.descriptorPool = createOverlayDescriptorPool(app.vulkan.device);
    ImGui_ImplVulkan_InitInfo info{};
    info.PipelineCache = tarnPipelineCache();
    info.Instance = app.vulkan.instance;
    info.PhysicalDevice = app.vulkan.physicalDevice;
    info.Device = app.vulkan.device;
    info.QueueFamily = app.vulkan.queueFamilyIndex;
    info.Queue = app.vulkan.queue;
    info.DescriptorPool = overlay.descriptorPool;
    info.Subpass = 0;
    info.MinImageCount = 2;
    // The back end requires at least two images and no fewer than MinImageCount.
    info.ImageCount = static_cast<uint32_t>(std::max<size_t>(2, app.vulkan.swapchainImages.size()));
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.CheckVkResultFn = checkOverlayResult;
    // The back end's pipeline is built for subpass 0 of this render pass, so recordOverlay must be
    // called inside it or a compatible one.
    ImGui_ImplVulkan_Init(&info, app.presentation.renderPass.renderPass);
    uploadFonts(app.vulkan, app.scene);

    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(app.vulkan.physicalDevice, &properties);
    overlay.nanosecondsPerTick = properties.limits.timestampPeriod;
    VkQueryPoolCreateInfo queryInfo{};
    queryInfo.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    queryInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
    queryInfo.queryCount = maxTimestamps;
    checkOverlayResult(vkCreateQueryPool(app.vulkan.device, &queryInfo, nullptr, &overlay.timestamps));
    // Captures app.input by reference, so the callback is valid only as long as app lives;
    // destroyOverlay removes it.
    app.input.overlayTakesMouse = [&input = app.input] { return overlayWantsMouse(input); };
    overlay.created = true;
}

// Does nothing if the overlay was never created. The GPU must be finished with the overlay's
// objects before this is called, as Vulkan forbids destroying a pool still in use.
void destroyOverlay(const VulkanContext& vulkan, WindowInput& input, Tooling& tooling) {
    Overlay& overlay = tooling.overlay;
    if (!overlay.created) {
        return;
    }
    input.overlayTakesMouse = nullptr;
    vkDestroyQueryPool(vulkan.device, overlay.timestamps, nullptr);
    // The back ends shut down before the context that holds their state, and the descriptor pool
    // goes last because the Vulkan back end's sets come from it.
    ImGui_ImplVulkan_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    vkDestroyDescriptorPool(vulkan.device, overlay.descriptorPool, nullptr);
    overlay = Overlay{};
}

// Call once per frame before recordOverlay. Times are gathered even when nothing is drawn, so the
// history has no gap when the overlay is opened.
void prepareOverlayFrame(Application& app) {
    Overlay& overlay = app.tooling.overlay;
    if (!overlay.created) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // A default time_point means there was no earlier frame. ImGui then gets a step of 1/60 s, and
    // no time enters the history.
    const float secondsSinceLastFrame =
        overlay.lastFrameStart == std::chrono::steady_clock::time_point{}
            ? 1.0f / 60.0f
            : std::chrono::duration<float>(now - overlay.lastFrameStart).count();
    if (overlay.lastFrameStart != std::chrono::steady_clock::time_point{}) {
        // Drops the oldest entry once the history is full, keeping the order from oldest to newest
        // that slowFrameText counts on.
        if (overlay.frameMilliseconds.size() == overlayFrameHistory) {
            overlay.frameMilliseconds.erase(overlay.frameMilliseconds.begin());
        }
        overlay.frameMilliseconds.push_back(
            std::chrono::duration<float, std::milli>(now - overlay.lastFrameStart).count());
    }
    overlay.lastFrameStart = now;
    // A shader that waits behind an error, and a compile's warnings for a while, are shown whether the
    // overlay is or not.
    overlay.drawn = app.input.overlayVisible || !app.tooling.reload.waiting.empty() ||
                    !recentWarnings(bannerWarningSeconds).empty() || !overlay.progress.empty();
    // Leaves ImGui's previous draw data in place; recordOverlay tests the drawn flag so that it is
    // not shown again.
    if (!overlay.drawn) {
        return;
    }
    // The input must be set before ImGui::NewFrame, which reads it. From there on, each path below
    // ends its window and calls Render exactly once before returning.
    ImGui_ImplVulkan_NewFrame();
    startOverlayInput(app, secondsSinceLastFrame);
    ImGui::NewFrame();
    // Progress text takes precedence over both other windows. This path and the banner's return
    // before app.camera is dereferenced.
    if (!overlay.progress.empty()) {
        ImGui::SetNextWindowPos(ImVec2(16.0f, 16.0f), ImGuiCond_Always);
        ImGui::SetNextWindowBgAlpha(0.8f);
        ImGui::Begin("Mossglen", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::TextUnformatted(overlay.progress.c_str());
        ImGui::TextUnformatted("Escape to quit");
        ImGui::End();
        ImGui::Render();
        return;
    }
    if (!app.input.overlayVisible) {
        ImGui::SetNextWindowPos(ImVec2(16.0f, 16.0f), ImGuiCond_Always);
        ImGui::SetNextWindowBgAlpha(0.8f);
        ImGui::Begin("Shaders (F3 for the overlay)", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        bannerWidgets(app.tooling);
        ImGui::End();
        ImGui::Render();
        return;
    }
    ImGui::SetNextWindowPos(ImVec2(16.0f, 16.0f), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.8f);
    ImGui::Begin("Mossglen (F3)", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    // The controls come first, at a place that stays put while the text below changes.
    displayControls();
    ImGui::Separator();
    frameTimeWidgets(overlay);
    ImGui::Separator();
    const glm::vec3 position = app.camera->getPosition();
    ImGui::Text("Camera: %s, at (%.2f, %.2f, %.2f)", manualCamera ? "mouse" : "fly-through",
                static_cast<double>(position.x), static_cast<double>(position.y),
                static_cast<double>(position.z));
    ImGui::Text("Swapchain: %u x %u", app.presentation.extent.width, app.presentation.extent.height);
    ImGui::Separator();
    reloadWidgets(app.tooling);
    ImGui::End();
    ImGui::Render();
}

// Records draw data built by prepareOverlayFrame, and nothing if that frame had no window.
void recordOverlay(const Tooling& tooling, VkCommandBuffer commandBuffer) {
    if (tooling.overlay.created && tooling.overlay.drawn && ImGui::GetDrawData() != nullptr) {
        ImGui_ImplVulkan_RenderDrawData(ImGui::GetDrawData(), commandBuffer);
    }
}

// Depends on creation and not on visibility, so pass times are current as soon as the overlay
// opens.
bool overlayTimesPasses(const Overlay& overlay) {
    return overlay.created;
}

// Queries must be reset before they are written again, and Vulkan allows this command only outside
// a render pass.
void resetOverlayTimestamps(const Overlay& overlay, VkCommandBuffer commandBuffer) {
    vkCmdResetQueryPool(commandBuffer, overlay.timestamps, 0, maxTimestamps);
}

// Index 0 marks the start of the first pass and index i + 1 the end of pass i. Bottom of pipe
// waits for earlier commands to complete, so each later stamp includes the work before it. Indices
// beyond the pool are skipped.
void writeOverlayTimestamp(const Overlay& overlay, VkCommandBuffer commandBuffer, uint32_t index) {
    if (index < maxTimestamps) {
        vkCmdWriteTimestamp(commandBuffer,
                            index == 0 ? VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT
                                       : VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                            overlay.timestamps, index);
    }
}

void readOverlayTimestamps(const VulkanContext& vulkan, Tooling& tooling,
                           const std::vector<std::string>& passes) {
    Overlay& overlay = tooling.overlay;
    // Three passes need four timestamps. Above 31 passes the count stops at the pool's size, and
    // the passes beyond it are left out.
    const size_t count = std::min<size_t>(passes.size() + 1, maxTimestamps);
    if (count < 2) {
        return;
    }
    std::vector<uint64_t> ticks(count);
    // Without the wait flag the call returns VK_NOT_READY if a result is missing, and the times of
    // the last successful read stay on display.
    if (vkGetQueryPoolResults(vulkan.device, overlay.timestamps, 0, static_cast<uint32_t>(count),
                              ticks.size() * sizeof(uint64_t), ticks.data(), sizeof(uint64_t),
                              VK_QUERY_RESULT_64_BIT) != VK_SUCCESS) {
        return;
    }
    overlay.passes.assign(passes.begin(), passes.begin() + static_cast<std::ptrdiff_t>(count - 1));
    overlay.passMilliseconds.resize(count - 1);
    for (size_t i = 0; i + 1 < count; ++i) {
        // Each pass lasts from its predecessor's stamp to its own. With 1 ns per tick, a
        // difference of 2,500,000 ticks is 2.5 ms.
        overlay.passMilliseconds[i] = static_cast<float>(static_cast<double>(ticks[i + 1] - ticks[i]) *
                                                         overlay.nanosecondsPerTick / 1e6);
    }
}
