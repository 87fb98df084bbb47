/*
 * Builds the start values of a run from three INI files. Each file gets its own SettingsReader,
 * which hands back typed values or defaults; the numeric window, camera and frame timeout values
 * then pass range checks that log an error and substitute a default, so a bad entry does not stop
 * the start. Most results travel in the returned StartSettings, while the wireframe, culling,
 * normals and texcoords choices go into globals, which makes the read a step to finish before
 * those globals are used.
 */
#include "Settings.h"

#include <cmath>
#include <sstream>
#include <string>

#include "Diagnostics.h"
#include "SettingsReader.h"
#include "Utils.h"

int32_t wireframeEnabled = 0;
int32_t cullModeIndex = 0;
bool showNormals = false;
bool showTexcoords = false;

// Both ends are allowed: 1 and maxWindowSide pass, 0 and maxWindowSide + 1 do not. The fallback is
// returned without being checked itself.
int32_t checkedWindowSide(int32_t value, const char* key, int32_t fallback) {
    if (value < 1 || value > maxWindowSide) {
        LOG_ERROR(std::string("Invalid value [") + std::to_string(value) + "] for key [" + key +
                  "] in assets/settings/window.ini: it must lie between 1 and " +
                  std::to_string(maxWindowSide) + "; using the default " + std::to_string(fallback) +
                  " instead.");
        return fallback;
    }
    return value;
}

namespace {

void reportBadValue(const std::string& path, const char* key, double value, const char* rule,
                    double fallback) {
    // A stream keeps small values readable in the log: 1e-9 prints as 1e-09, where std::to_string
    // would give 0.000000.
    std::ostringstream line;
    line << "Invalid value [" << value << "] for key [" << key << "] in " << path << ": " << rule
         << "; using the default " << fallback << " instead.";
    LOG_ERROR(line.str());
}

} // namespace

// Repairs the values in place, one by one, and compares near with far last, when each has already
// passed or been replaced.
void checkCameraValues(CameraValues& values, const std::string& path) {
    const CameraValues defaults;
    if (!std::isfinite(values.yaw)) {
        reportBadValue(path, "yaw", values.yaw, "it must be a finite number", defaults.yaw);
        values.yaw = defaults.yaw;
    }
    if (!std::isfinite(values.pitch)) {
        reportBadValue(path, "pitch", values.pitch, "it must be a finite number", defaults.pitch);
        values.pitch = defaults.pitch;
    }
    // Written as a negated range because NaN fails every comparison: it would slip through "fov <=
    // 0 || fov >= 180" but is caught here. Exactly 0 and 180 are rejected too.
    if (!(values.fov > 0.0 && values.fov < 180.0)) {
        reportBadValue(path, "fov", values.fov, "it must lie between 0 and 180 degrees", defaults.fov);
        values.fov = defaults.fov;
    }
    // Single precision is what the projection gets, so the distances must be finite there too.
    const auto finitePositive = [](double value) {
        // For example 1e39 is finite as a double but beyond the largest float, about 3.4e38, so it
        // is refused.
        return value > 0.0 && std::isfinite(static_cast<float>(value));
    };
    if (!finitePositive(values.nearDistance)) {
        reportBadValue(path, "near", values.nearDistance, "it must be a finite number above 0",
                       defaults.nearDistance);
        values.nearDistance = defaults.nearDistance;
    }
    if (!finitePositive(values.farDistance)) {
        reportBadValue(path, "far", values.farDistance, "it must be a finite number above 0",
                       defaults.farDistance);
        values.farDistance = defaults.farDistance;
    }
    // Two distances in the wrong order are one mistake; both fall back, so the scene stays in view.
    if (!(static_cast<float>(values.farDistance) > static_cast<float>(values.nearDistance))) {
        // Compared as floats, near 1.0 and far 1.00000001 are equal and end up here. Both reports
        // come before either assignment, so the log shows the values that clashed.
        reportBadValue(path, "near", values.nearDistance, "it must lie before far", defaults.nearDistance);
        reportBadValue(path, "far", values.farDistance, "it must lie beyond near", defaults.farDistance);
        values.nearDistance = defaults.nearDistance;
        values.farDistance = defaults.farDistance;
    }
}

double checkedFrameTimeout(double value, const std::string& path) {
    // Taken from a fresh StartSettings, so the default is defined in one place only.
    const double fallback = StartSettings{}.frameTimeoutSeconds;
    // The limits themselves are accepted; the negated form also turns NaN away.
    if (!(value >= minFrameTimeoutSeconds && value <= maxFrameTimeoutSeconds)) {
        reportBadValue(path, "frame_timeout", value, "it must lie between 0.01 and 3600 seconds", fallback);
        return fallback;
    }
    return value;
}

StartSettings readStartSettings(const CommandLineOptions& options) {
    const SettingsReader window("assets/settings/window.ini");
    // A redirected path replaces the standard file entirely: if it cannot be loaded, the defaults
    // below apply, not camera_front.ini.
    const SettingsReader camera(options.hasInitCamera ? options.initCameraPath
                                                      : "assets/settings/camera_front.ini");

    StartSettings start;
    start.width = checkedWindowSide(window.getInteger("window", "width", 1920), "width", 1920);
    start.height = checkedWindowSide(window.getInteger("window", "height", 1080), "height", 1080);
    start.title = window.getString("window", "title", "Vorla 2024");

    // The near default is 0.1f widened to double, so narrowing it again further down gives exactly
    // 0.1f.
    CameraValues values{camera.getReal("camera", "yaw", 0.0), camera.getReal("camera", "pitch", 0.0),
                        camera.getReal("camera", "fov", 60.0),
                        camera.getReal("camera", "near", static_cast<double>(0.1f)),
                        camera.getReal("camera", "far", 100.0)};
    // Has to run before the narrowing below, while the values are still the doubles that were read
    // and can be reported as such.
    checkCameraValues(values,
                      options.hasInitCamera ? options.initCameraPath : "assets/settings/camera_front.ini");
    // The file's angles are relative to a fixed offset: yaw 10 starts at 12.5, and a missing yaw
    // gives 0 + 2.5, the same 2.5 that StartSettings begins with. Pitch works alike with 0.5.
    start.yaw = static_cast<float>(static_cast<float>(values.yaw) + 2.5);
    start.pitch = static_cast<float>(static_cast<float>(values.pitch) + 0.5);
    start.fovDegrees = static_cast<float>(values.fov);
    start.nearDistance = static_cast<float>(values.nearDistance);
    start.farDistance = static_cast<float>(values.farDistance);

    const std::string rendererPath =
        options.hasInitRenderer ? options.initRendererPath : "assets/settings/renderer_standard.ini";
    const SettingsReader renderer(rendererPath);
    // Only a true entry writes here and for culling; otherwise the global keeps the value it had.
    // The two flags after them are assigned either way.
    if (renderer.getBoolean("renderer", "wireframe", false)) {
        wireframeEnabled = 1;
    }
    if (renderer.getBoolean("renderer", "backface_culling", false)) {
        cullModeIndex = 1;
    }
    showNormals = renderer.getBoolean("renderer", "normals", false);
    showTexcoords = renderer.getBoolean("renderer", "texcoords", false);
    start.depthTestEnabled = renderer.getBoolean("renderer", "depthtest", true);
    start.watchShaders = renderer.getBoolean("renderer", "watch_shaders", true);
    // The member still holds its initial value when it is passed as the fallback, so a missing key
    // yields the default and passes through the same check.
    start.frameTimeoutSeconds = checkedFrameTimeout(
        renderer.getReal("renderer", "frame_timeout", start.frameTimeoutSeconds), rendererPath);
    return start;
}
