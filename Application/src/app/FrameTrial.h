#pragma once
// A reloaded build is tried before it draws the window. The loop budget ends every draw, but on a device
// that shades on the CPU a budgeted runaway loop can still make a frame take a minute: so the new builds draw
// the whole view at the window's resolution offscreen, through two stripes down its middle (one pixel wide,
// then a sixteenth of the width), timed on the device, and the frame's cost is predicted from the two as a
// part that does not grow with the pixels (vertices, tessellation, the particles' dispatch) and a part that
// does. The view is not drawn smaller instead: a device that shades 4 by 4 pixels at a time pays the same for
// a triangle smaller than that as for one that fills it, so a smaller view of the same meshes costs nearly
// what the full one does. A narrow stripe that alone reaches the bound settles it without the wide one. The
// trial draws into images of its own and moves a copy of the particles: nothing a frame shows changes.

#include <array>
#include <vector>

#include <vulkan/vulkan.h>

#include "Geometry.h"
#include "Presentation.h"

struct Application;
struct SceneDraw;
struct TarnPendingReload;

struct FrameTrial {
    VkExtent2D targetExtent{}; // of the images: the wide stripe, the narrow one drawn into its corner
    OffscreenSceneTarget target;
    VkBuffer scratchParticles = VK_NULL_HANDLE;
    VkDescriptorSet scratchParticleSet = VK_NULL_HANDLE; // from the particle pool, for the program's life
    VkQueryPool timestamps = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    double nanosecondsPerTick = 1.0;
    GeometryBuffers warmUpGeometry; // what the warm-up before each trial draws
};

// The wide stripe's fraction of the window's width.
constexpr uint32_t trialStripeDivisor = 16;

struct TrialResult {
    std::vector<VkExtent2D> extents; // drawn, in order
    std::vector<double> seconds;     // the device time of each
    double predictedSeconds = 0.0;   // a frame at the window's size
    bool reachedBound = false;       // the narrow stripe alone took the bound: the frame takes at least that
    double wallSeconds = 0.0;        // the trial's whole time, submits and waits included
};

// The frame's cost at `fullArea` pixels from costs measured for two parts of it: a + b * area, with both
// parts at least 0.
double predictedFrameSeconds(const std::array<double, 2>& areas, const std::array<double, 2>& seconds,
                             double fullArea);

// Tries the window's frame with the new builds of `units` of `reload` in place of the ones they would
// replace (between the reload's build and its end), against `boundSeconds`.
TrialResult tryReloadedBuilds(Application& app, const TarnPendingReload& reload,
                              const std::vector<size_t>& units, double boundSeconds);
// The same with the builds in use.
TrialResult tryBuildsInUse(Application& app, double boundSeconds);
// Releases what the trials made; nothing when none ran.
void destroyFrameTrial(Application& app);
