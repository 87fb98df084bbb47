#pragma once
// The order in which start-up builds the program's state and shutdown releases it.

#include "Application.h"

// A session in the window, as opposed to a run that writes frames and ends: a scene shader broken at
// start-up, or whose frame would run away, is drawn by a stand-in there instead of ending the run.
bool isInteractiveRun(const CommandLineOptions& options);
// Runs start-up to the point where the first frame can be drawn. Throws on the first failure.
void startUp(Application& app, int argc, const char* const* argv);

// The phases of start-up, in the order startUp runs them (the frame benchmark times each one).
void startUpSettings(Application& app, int argc, const char* const* argv); // banner, command line, settings
void startUpWindowAndVulkan(Application& app);  // GLFW, window, instance to swapchain
void startUpFrameworks(Application& app);       // depth image, swapchain description, KELDA and tarn
void startUpTextures(Application& app);         // command pool, textures, sampler
void startUpPipelineVariants(Application& app); // framework variants and the scene render pass
void startUpShaderModules(Application& app);    // the nine scene shaders
void startUpScenePipelines(Application& app);   // layouts and the four scene pipelines
// Pools, sets, lights, uniform buffers, particle data and camera; then starts the pipeline warm-up.
void startUpDescriptorsAndWarmUp(Application& app);
void startUpMeshes(Application& app); // meshes, while the warm-up runs
void startUpInput(Application& app);  // semaphore and fence, hot reload, overlay, shader watch
// Then finishPipelineWarmUp.
// Thrown by start-up when the window is closed while it waits for a drawable window, or after printing the
// usage or the version (--help, --version); nothing is left to release, and the program exits with 0.
struct ClosedDuringStartUp {};
// Releases everything in the fixed shutdown order; the device is idle afterwards.
void shutDown(Application& app);
