#pragma once
// A reloaded build is tried before it draws the window. The loop budget ends every draw, but on a device
// that shades on the CPU a budgeted runaway loop can still make a frame take a minute: so the new builds draw
// the whole view at the window's resolution offscreen twice, timed on the device: once with the depth
// cleared to "nearest" everywhere, so that no fragment that can be skipped before it is shaded is shaded,
// then with blocks of an eighth of the side open in cells spread over the view, a sixty-fourth of its pixels.
// The frame's cost is predicted from the two as the first (what does not grow with the pixels: vertices,
// tessellation, the particles' dispatch, fragments that must be shaded to be tested) and the difference
// grown to the whole view. The view is not drawn smaller instead: a device that shades four by four pixels at
// a time pays as much for a triangle smaller than that as for one that fills it, so a smaller view of the
// same meshes costs nearly what the full one does; and a stripe of the view misses what lies beside it. A
// first draw that alone reaches the bound settles it without the second. Without a depth attachment the
// two draws are a stripe one pixel wide down the middle and one a sixty-fourth of the width. The trial draws
// into images of its own and moves a copy of the particles: nothing a frame shows changes.

#include <array>
#include <vector>

#include <vulkan/vulkan.h>

#include "Geometry.h"
#include "Presentation.h"

struct Application;
struct SceneDraw;
struct TarnPendingReload;

struct FrameTrial {
    VkExtent2D targetExtent{}; // of the images: the window's, or the wide stripe's
    OffscreenSceneTarget target;
    VkBuffer scratchParticles = VK_NULL_HANDLE;
    VkDescriptorSet scratchParticleSet = VK_NULL_HANDLE; // from the particle pool, for the program's life
    VkQueryPool timestamps = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    double nanosecondsPerTick = 1.0;
    GeometryBuffers warmUpGeometry; // what the warm-up before each trial draws
};

// The open blocks: one of trialBlockSize pixels square in each cell of trialCellSize, a sixty-fourth of the
// view: enough that their cost stands well above the noise of the timestamps, few enough that the trial of an
// endless loop under the loop budget stays short.
constexpr uint32_t trialCellSize = 64;
constexpr uint32_t trialBlockSize = 8;

struct TrialResult {
    std::vector<VkExtent2D> extents; // the render areas drawn, in order
    std::vector<double> openPixels;  // the pixels of each that could be shaded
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
// The builds in use of one of the four scene pipelines (in the scene's order: textured objects, water,
// particle draw, particle simulation) alone, the other passes left out: which of them makes a frame slow.
TrialResult tryScenePipelineAlone(Application& app, size_t pipeline, double boundSeconds);
// The same with the builds in use.
TrialResult tryBuildsInUse(Application& app, double boundSeconds);
// Releases what the trials made; nothing when none ran.
void destroyFrameTrial(Application& app);
