#pragma once
// The start values of a run, read from the window, camera and renderer settings files, and the render
// flags that the keyboard changes later.

#include <cstdint>
#include <string>

struct CommandLineOptions;

extern int32_t wireframeEnabled;
extern int32_t cullModeIndex;
extern bool showNormals;
extern bool showTexcoords;

struct StartSettings {
    int32_t width = 1920;
    int32_t height = 1080;
    std::string title = "Vorla 2024";
    float yaw = 2.5f;
    float pitch = 0.5f;
    float fovDegrees = 60.0f;
    float nearDistance = 0.1f;
    float farDistance = 100.0f;
    float aspectRatio = 1920.0f / 1080.0f;
    bool depthTestEnabled = true;
};

// Reads the three settings files (camera and renderer possibly redirected by the command line) and sets
// the render flags. Missing files fall back to defaults.
StartSettings readStartSettings(const CommandLineOptions& options);
