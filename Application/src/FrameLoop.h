#pragma once

#include <cstdint>

struct Application;

// Renders frames until the window is asked to close, or one frame and its screenshot in a headless run.
void runFrameLoop(Application& app);

// One iteration: events, camera, uniforms, acquire, record, submit, wait, present. Returns the image index.
uint32_t renderFrame(Application& app);

// Frame command buffers allocated and not yet freed; zero between frames.
int liveFrameCommandBuffers();

// Rewrites the eight uniform blocks for this frame.
void updateFrameUniforms(Application& app);
