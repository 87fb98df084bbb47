#pragma once
// The start values of a run, read from the window, camera and renderer settings files, and the render
// flags that the keyboard changes later.

#include <cstdint>
#include <string>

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
    bool depthTestEnabled = true;
    double frameTimeoutSeconds = 10.0; // longest wait for one frame before the program gives up on the device
    bool watchShaders = true;          // reload when a shader file is saved
    bool overlayShown = false;         // start with the overlay shown (F3)
    bool pipelineCache = true;         // keep the pipeline cache between runs
    // The loop iterations one shader invocation may run before its loops exit; 0: unbounded.
    int32_t loopBudget = 4096;
    // A reloaded build predicted to make a frame take longer than this (or ten times the usual frame, when
    // that is longer) is not put in use; 0: reloaded builds go in use untried.
    double slowFrameLimitSeconds = 1.0;
};

class SettingsReader;

// A window side outside 1 .. maxWindowSide cannot become a swapchain on any device (16384 is the largest
// 2D image size devices offer); the surface's own limits narrow the swapchain further.
constexpr int32_t maxWindowSide = 16384;
// `value` when it is a usable window side; otherwise an ERROR line naming window.ini, the key and the value,
// and `fallback`.
// Given the reader the value came from, each of these checks names the value as the file writes it, with its
// line.
int32_t checkedWindowSide(int32_t value, const char* key, int32_t fallback,
                          const SettingsReader* reader = nullptr);

// What the camera adds to the yaw and pitch read, in radians.
constexpr double cameraStartYaw = 2.5;
constexpr double cameraStartPitch = 0.5;

// The camera values as read (yaw and pitch before their start offsets).
struct CameraValues {
    double yaw = 0.0;
    double pitch = 0.0;
    double fov = 60.0;
    double nearDistance = static_cast<double>(0.1f);
    double farDistance = 100.0;
};
// Replaces each value that cannot make a picture (an angle beyond 65536 radians or not a float, with its
// start offset or without; fov outside 0 to 180 degrees; near not above 0; far not beyond near; each judged
// in the single precision the camera uses) by its default, after an ERROR line naming `path`, the key and the
// value.
void checkCameraValues(CameraValues& values, const std::string& path, const SettingsReader* reader = nullptr);

// The longest frame_timeout the renderer settings accept, in seconds, and the shortest.
constexpr double maxFrameTimeoutSeconds = 3600.0;
constexpr double minFrameTimeoutSeconds = 0.01;
// `value` when it is a usable frame timeout in seconds; otherwise an ERROR line naming `path`, the key and
// the value, and the default.
double checkedFrameTimeout(double value, const std::string& path, const SettingsReader* reader = nullptr);

// The largest loop_budget the renderer settings accept.
constexpr int32_t maxLoopBudget = 1 << 30;
// `value` when it is a usable loop budget (0 to maxLoopBudget); otherwise an ERROR line naming `path`, the
// key and the value, and the default.
int32_t checkedLoopBudget(int32_t value, const std::string& path, const SettingsReader* reader = nullptr);

// `value` when it is a usable slow_frame_limit in seconds (0, or 0.01 to the frame timeout's bound);
// otherwise an ERROR line naming `path`, the key and the value, and the default.
double checkedSlowFrameLimit(double value, const std::string& path, const SettingsReader* reader = nullptr);

// Reads the three settings files (camera and renderer possibly redirected by the command line) and sets
// the render flags. Missing files fall back to defaults.
// The camera and renderer settings files a run reads: the defaults, or those the command line names.
struct SettingsFiles {
    std::string camera = "assets/settings/camera_front.ini";
    std::string renderer = "assets/settings/renderer_standard.ini";
};
SettingsFiles settingsFilesOf(bool hasCamera, const std::string& camera, bool hasRenderer,
                              const std::string& renderer);
StartSettings readStartSettings(const SettingsFiles& files);
