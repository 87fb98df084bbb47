#pragma once

struct Application;

// Renders frames until the window is asked to close, or one frame and its screenshot in a headless run.
void runFrameLoop(Application& app);

// Rewrites the eight uniform blocks for this frame.
void updateFrameUniforms(Application& app);
