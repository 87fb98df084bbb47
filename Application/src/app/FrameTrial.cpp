#include "FrameTrial.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>

#include "Application.h"
#include "Diagnostics.h"
#include "FrameLoop.h"
#include "OneTimeCommands.h"
#include "PipelineWarmUp.h"
#include "Tarn.h"

namespace {

// One timed draw of the trial: its render area, where the whole view lies in it, and, where the scene pass
// has depth, the depth cleared to 0 (nothing can be drawn in front of it) but in the `open` blocks.
struct TrialPart {
    VkExtent2D area{};
    VkViewport viewport{};
    bool masked = false;
    std::vector<VkClearRect> open;
    double openPixels = 0.0;
};

// With depth: the whole view twice, all of it masked (what does not grow with the pixels: vertices,
// tessellation, the dispatch, and fragments that cannot be skipped before they are shaded), then open in
// blocks spread over it. Without depth: a stripe one pixel wide down the middle, then a wide one.
std::array<TrialPart, 2> trialPartsOf(VkExtent2D window, bool depth) {
    std::array<TrialPart, 2> parts;
    if (depth) {
        for (TrialPart& part : parts) {
            part.area = window;
            part.viewport = wholeViewport(window);
            part.masked = true;
        }
        // A block in each cell, at a place drawn from the cell's position, so that no regular pattern of the
        // scene lines up with them; eight-pixel aligned, as devices shade pixels in squares of four.
        for (uint32_t y = 0; y < window.height; y += trialCellSize) {
            for (uint32_t x = 0; x < window.width; x += trialCellSize) {
                const uint32_t column = x / trialCellSize;
                const uint32_t row = y / trialCellSize;
                uint32_t hash = column * 73856093u ^ row * 19349663u;
                hash = (hash ^ (hash >> 13)) * 0x5bd1e995u;
                hash ^= hash >> 15;
                const uint32_t places = trialCellSize / trialBlockSize;
                const uint32_t left = x + hash % places * trialBlockSize;
                const uint32_t top = y + (hash / places) % places * trialBlockSize;
                if (left >= window.width || top >= window.height) {
                    continue;
                }
                const VkOffset2D at{static_cast<int32_t>(left), static_cast<int32_t>(top)};
                const VkExtent2D size{std::min(trialBlockSize, window.width - left),
                                      std::min(trialBlockSize, window.height - top)};
                parts[1].open.push_back({{at, size}, 0, 1});
                parts[1].openPixels += static_cast<double>(size.width) * size.height;
            }
        }
        return parts;
    }
    const VkExtent2D stripes[2] = {{1, window.height}, {std::max(1u, window.width / 64), window.height}};
    for (size_t i = 0; i < parts.size(); ++i) {
        parts[i].area = stripes[i];
        parts[i].viewport = wholeViewport(window);
        parts[i].viewport.x = -static_cast<float>((window.width - stripes[i].width) / 2);
        parts[i].openPixels = static_cast<double>(stripes[i].width) * stripes[i].height;
    }
    return parts;
}

bool sceneHasDepth(const Application& app) {
    return app.presentation.swapchainConfig.swapchainImages.front().depthAttachmentImageDetails.imageHandle !=
           VK_NULL_HANDLE;
}

double areaOf(VkExtent2D extent) {
    return static_cast<double>(extent.width) * static_cast<double>(extent.height);
}

// The images at the larger trial size of this window, the scratch particles and their set, the queries
// and the fence: made at the first trial, the images again when the window's size has changed.
void prepareTrial(Application& app) {
    FrameTrial& trial = app.tooling.trial;
    const VkDevice device = app.vulkan.device;
    if (trial.fence == VK_NULL_HANDLE) {
        const VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
        CHECK_VULKAN_RESULT(vkCreateFence(device, &fenceInfo, nullptr, &trial.fence));
        VkQueryPoolCreateInfo queryInfo{};
        queryInfo.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        queryInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
        queryInfo.queryCount = 2;
        CHECK_VULKAN_RESULT(vkCreateQueryPool(device, &queryInfo, nullptr, &trial.timestamps));
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(app.vulkan.physicalDevice, &properties);
        trial.nanosecondsPerTick = properties.limits.timestampPeriod;
        trial.scratchParticles = tarnCreateHostCoherentBufferWithBackingMemory(
            sizeof(ParticleRecord) * particleCount, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                                        VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
                                                        VK_BUFFER_USAGE_TRANSFER_DST_BIT);
        trial.scratchParticleSet = allocateDescriptorSet(device, app.scene.particleDescriptorPool,
                                                         app.scene.pipelines.particleDescriptorSetLayout);
        writeParticleDescriptors(device, trial.scratchParticleSet, app.scene.particleUniformBuffer,
                                 trial.scratchParticles);
        trial.warmUpGeometry = createWarmUpGeometry();
    }
    // At least the warm-up's size, which draws into it too.
    const VkExtent2D largest = trialPartsOf(app.presentation.extent, sceneHasDepth(app))[1].area;
    const VkExtent2D wanted = {std::max(largest.width, 8u), std::max(largest.height, 8u)};
    if (trial.target.framebuffer != VK_NULL_HANDLE &&
        (trial.targetExtent.width != wanted.width || trial.targetExtent.height != wanted.height)) {
        destroyOffscreenSceneTarget(device, trial.target); // its last trial was waited for
    }
    if (trial.target.framebuffer == VK_NULL_HANDLE) {
        trial.target = createOffscreenSceneTarget(app.vulkan, app.presentation, wanted);
        trial.targetExtent = wanted;
    }
}

// The particles as the frames left them, for the trial's dispatch to move.
void recordParticleCopy(const Application& app, VkCommandBuffer commandBuffer) {
    const VkBufferCopy region{0, 0, sizeof(ParticleRecord) * particleCount};
    vkCmdCopyBuffer(commandBuffer, app.scene.particleBuffer, app.tooling.trial.scratchParticles, 1, &region);
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
    // The dispatch moves them, and the particle draw reads them (with the dispatch left out, straight away).
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, 0, 1,
                         &barrier, 0, nullptr, 0, nullptr);
}

// Submits the trial's commands and waits for them; the frame timeout is the last guard here as for a frame.
void submitAndWait(Application& app, VkCommandBuffer commandBuffer) {
    FrameTrial& trial = app.tooling.trial;
    const VkDevice device = app.vulkan.device;
    CHECK_VULKAN_RESULT(vkEndCommandBuffer(commandBuffer));
    VkSubmitInfo submitInfo{};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &commandBuffer;
    VkResult result = vkQueueSubmit(app.vulkan.queue, 1, &submitInfo, trial.fence);
    if (result == VK_SUCCESS) {
        result = vkWaitForFences(device, 1, &trial.fence, VK_TRUE,
                                 static_cast<uint64_t>(app.settings.frameTimeoutSeconds * 1e9));
    }
    if (result != VK_SUCCESS) {
        giveUpOnTheDevice(app, result);
    }
    CHECK_VULKAN_RESULT(vkResetFences(device, 1, &trial.fence));
    vkFreeCommandBuffers(device, app.scene.commandPool, 1, &commandBuffer);
}

// A device that compiles a pipeline for the state of its first draw does so here, where it costs next to
// nothing, and not inside the timed draws.
void warmUp(Application& app, const SceneDraw& frame) {
    FrameTrial& trial = app.tooling.trial;
    SceneDraw draw = frame;
    draw.orderParticles = false;
    const VkCommandBuffer commandBuffer = beginOneTimeCommands(app.vulkan.device, app.scene.commandPool);
    recordParticleCopy(app, commandBuffer);
    recordWarmUpDraw(app, draw, trial.target, trial.warmUpGeometry, trial.scratchParticleSet, commandBuffer);
    submitAndWait(app, commandBuffer);
}

void clearDepth(VkCommandBuffer commandBuffer, float depth, const std::vector<VkClearRect>& rects) {
    if (rects.empty()) {
        return;
    }
    VkClearAttachment clear{};
    clear.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    clear.clearValue.depthStencil = {depth, 0};
    vkCmdClearAttachments(commandBuffer, 1, &clear, static_cast<uint32_t>(rects.size()), rects.data());
}

// One draw of the scene as `part` says, between two timestamps; its device time in seconds.
double timeSceneDraw(Application& app, const SceneDraw& frame, const TrialPart& part,
                     const std::vector<VkClearRect>& blocks) {
    FrameTrial& trial = app.tooling.trial;
    SceneDraw draw = frame;
    draw.viewport = part.viewport;
    if (part.masked) {
        // Both masked draws clear the same blocks so that the clears cost alike: the first to a depth next
        // to "nearest" (one the device cannot skip as the value already there), the second to "farthest".
        draw.atPassStart = [&part, &blocks](VkCommandBuffer commandBuffer) {
            clearDepth(commandBuffer, 0.0f, {{{{0, 0}, part.area}, 0, 1}});
            clearDepth(commandBuffer, part.open.empty() ? 1e-7f : 1.0f, blocks);
        };
    }
    const VkExtent2D extent = part.area;
    draw.particleSet = trial.scratchParticleSet;
    draw.orderParticles = false; // the order's buffers are the frames'
    draw.target = CustomRenderPass{app.presentation.renderPass.renderPass, {trial.target.framebuffer}};
    draw.framebufferIndex = 0;
    draw.extent = extent;
    const VkCommandBuffer commandBuffer = beginOneTimeCommands(app.vulkan.device, app.scene.commandPool);
    vkCmdResetQueryPool(commandBuffer, trial.timestamps, 0, 2);
    recordParticleCopy(app, commandBuffer);
    vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, trial.timestamps, 0);
    recordSceneDraw(app.scene, draw, commandBuffer, nullptr);
    vkCmdEndRenderPass(commandBuffer);
    vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, trial.timestamps, 1);
    submitAndWait(app, commandBuffer);
    uint64_t ticks[2] = {0, 0};
    CHECK_VULKAN_RESULT(vkGetQueryPoolResults(app.vulkan.device, trial.timestamps, 0, 2, sizeof ticks, ticks,
                                              sizeof(uint64_t),
                                              VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT));
    return ticks[1] > ticks[0] ? static_cast<double>(ticks[1] - ticks[0]) * trial.nanosecondsPerTick * 1e-9
                               : 0.0;
}

// Rounds of the two draws near the bound while the trial has taken less than trialRepeatSeconds, at most
// maxTrialRounds.
constexpr int maxTrialRounds = 3;
constexpr double trialRepeatSeconds = 0.06;

TrialResult tryFrame(Application& app, const SceneDraw& frame, double boundSeconds) {
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    prepareTrial(app);
    warmUp(app, frame);
    TrialResult result;
    const std::array<TrialPart, 2> parts = trialPartsOf(app.presentation.extent, sceneHasDepth(app));
    std::array<double, 2> areas{};
    std::array<double, 2> seconds{};
    for (size_t i = 0; i < parts.size(); ++i) {
        result.extents.push_back(parts[i].area);
        result.openPixels.push_back(parts[i].openPixels);
        areas[i] = parts[i].openPixels;
        seconds[i] = std::numeric_limits<double>::infinity();
    }
    // Both draws in turn, again while the prediction lies near the bound and the trial is cheap: the
    // prediction grows their difference 64 times, and the shortest of each is the one least delayed by
    // whatever else the machine runs.
    for (int round = 0; round < maxTrialRounds; ++round) {
        seconds[0] = std::min(seconds[0], timeSceneDraw(app, frame, parts[0], parts[1].open));
        if (round == 0 && seconds[0] < boundSeconds) {
            // The first draw may still pay for what the warm-up left to compile, and the prediction keeps
            // this part whole.
            seconds[0] = std::min(seconds[0], timeSceneDraw(app, frame, parts[0], parts[1].open));
        }
        if (seconds[0] >= boundSeconds) {
            // A frame costs at least what a part of it does.
            result.reachedBound = true;
            break;
        }
        seconds[1] = std::min(seconds[1], timeSceneDraw(app, frame, parts[1], parts[1].open));
        // Drawn again only where it may decide something: near the bound, and while that is cheap.
        const double predicted = predictedFrameSeconds(areas, seconds, areaOf(app.presentation.extent));
        if (predicted < boundSeconds / 3.0 || predicted > boundSeconds * 3.0 ||
            elapsed() > trialRepeatSeconds) {
            break;
        }
    }
    result.seconds.assign(seconds.begin(), seconds.end());
    result.predictedSeconds = result.reachedBound
                                  ? seconds[0]
                                  : predictedFrameSeconds(areas, seconds, areaOf(app.presentation.extent));
    if (result.reachedBound) {
        result.seconds.resize(1);
    }
    result.wallSeconds = elapsed();
    return result;
}

VkPipeline candidateOr(const TarnPendingReload& reload, const std::vector<size_t>& units, VkPipeline inUse) {
    for (size_t unit : units) {
        const VkPipeline candidate = tarnReloadCandidate(reload, unit, inUse);
        if (candidate != VK_NULL_HANDLE) {
            return candidate;
        }
    }
    return inUse;
}

} // namespace

double predictedFrameSeconds(const std::array<double, 2>& areas, const std::array<double, 2>& seconds,
                             double fullArea) {
    const double perPixel =
        areas[1] > areas[0] ? std::max(0.0, (seconds[1] - seconds[0]) / (areas[1] - areas[0])) : 0.0;
    const double fixed = std::max(0.0, seconds[0] - perPixel * areas[0]);
    return fixed + perPixel * fullArea;
}

TrialResult tryReloadedBuilds(Application& app, const TarnPendingReload& reload,
                              const std::vector<size_t>& units, double boundSeconds) {
    SceneDraw frame = sceneDrawOf(app, 0);
    for (VkPipeline& pipeline : frame.objects) {
        pipeline = candidateOr(reload, units, pipeline);
    }
    frame.particleDraw = candidateOr(reload, units, frame.particleDraw);
    const VkPipeline simulation = candidateOr(reload, units, frame.particleSimulation);
    if (const auto count = app.scene.candidateWorkgroupCounts.find(simulation);
        count != app.scene.candidateWorkgroupCounts.end()) {
        frame.workgroupCount = count->second;
    }
    frame.particleSimulation = simulation;
    return tryFrame(app, frame, boundSeconds);
}

TrialResult tryScenePipelineAlone(Application& app, size_t pipeline, double boundSeconds) {
    SceneDraw frame = sceneDrawOf(app, 0);
    for (size_t i = 0; i < sceneObjectCount; ++i) {
        const bool water = sceneObjectPlacements[i].isWater;
        if (pipeline != (water ? 1u : 0u)) {
            frame.objects[i] = VK_NULL_HANDLE;
        }
    }
    if (pipeline != 2) {
        frame.particleDraw = VK_NULL_HANDLE;
    }
    if (pipeline != 3) {
        frame.particleSimulation = VK_NULL_HANDLE;
    }
    return tryFrame(app, frame, boundSeconds);
}

TrialResult tryBuildsInUse(Application& app, double boundSeconds) {
    return tryFrame(app, sceneDrawOf(app, 0), boundSeconds);
}

void destroyFrameTrial(Application& app) {
    FrameTrial& trial = app.tooling.trial;
    if (trial.fence == VK_NULL_HANDLE) {
        return; // no trial ran
    }
    const VkDevice device = app.vulkan.device;
    destroyOffscreenSceneTarget(device, trial.target);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(trial.scratchParticles);
    destroyGeometryBuffers(trial.warmUpGeometry);
    vkDestroyQueryPool(device, trial.timestamps, nullptr);
    vkDestroyFence(device, trial.fence, nullptr);
    trial = FrameTrial{};
}
