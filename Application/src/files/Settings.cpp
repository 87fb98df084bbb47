/*
 * Reads a run's start values from three settings files and replaces numbers that cannot work by
 * defaults. readStartSettings gives each file a SettingsReader, passes window sides, camera
 * numbers and renderer limits through the checks here, and returns a StartSettings; the wireframe,
 * culling, normals and texcoords switches go into the globals below instead. The camera checks
 * judge numbers in the single precision they are later narrowed to. Each file's unknown keys are
 * reported after its last getter, since the lookups are what marks a key as known.
 */
#include "Settings.h"

#include <cfloat>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

#include "Diagnostics.h"
#include "SettingsReader.h"

int32_t wireframeEnabled = 0;
int32_t cullModeIndex = 0;
bool showNormals = false;
bool showTexcoords = false;

namespace {

// "[TEXT] for key [KEY] in PATH (line N)" as the file writes the value, where the reader is known; else the
// value in full precision, so that the message never reads as the bound it breaks.
std::string invalidValueText(const SettingsReader* reader, const char* section, const char* key,
                             const std::string& path, const std::string& value) {
    const std::string written = reader != nullptr ? reader->valueInFile(section, key) : "";
    return written.empty() ? "[" + value + "] for key [" + key + "] in " + path : written;
}

std::string numberText(double value, int precision) {
    std::ostringstream text;
    text << std::setprecision(precision) << value;
    return text.str();
}

void reportBadValue(const std::string& path, const char* key, double value, const char* rule, double fallback,
                    const SettingsReader* reader, const char* section) {
    LOG_ERROR("Invalid value " + invalidValueText(reader, section, key, path, numberText(value, 17)) + ": " +
              rule + "; using the default " + numberText(fallback, 6) + " instead.");
}

} // namespace

int32_t checkedWindowSide(int32_t value, const char* key, int32_t fallback, const SettingsReader* reader) {
    if (value < 1 || value > maxWindowSide) {
        LOG_ERROR(
            "Invalid value " +
            invalidValueText(reader, "window", key, "assets/settings/window.ini", std::to_string(value)) +
            ": it must lie between 1 and " + std::to_string(maxWindowSide) + "; using the default " +
            std::to_string(fallback) + " instead.");
        return fallback;
    }
    return value;
}

namespace {

// The projection's scale, 1 / tan(fov / 2), must stay a finite, normal float for every window shape.
bool fieldOfViewIsUsable(float fovDegrees) {
    // 0.017453292 turns degrees into radians. For 60 degrees the scale is 1 / tan(30 degrees),
    // about 1.732; an fov of 1e-50 becomes the float 0 and the scale infinite, which the test
    // below refuses.
    const float scale = 1.0f / std::tan(fovDegrees * 0.017453292f * 0.5f);
    const float widest = static_cast<float>(maxWindowSide);
    // The widest side stands for the most extreme aspect ratio, maxWindowSide to 1, once as a
    // factor and once as a divisor. A negative scale, possible when rounding carries the half
    // angle past 90 degrees, fails the second test.
    return std::isfinite(scale * widest) && scale / widest >= FLT_MIN;
}

// Depth as the projection maps a distance, in single precision: halfway to far must still be short of
// the far plane's depth of 1, or everything beyond the near plane's neighbourhood shares one depth.
bool depthRangeIsUsable(float nearDistance, float farDistance) {
    // With near 0.1 and far 100 the scale is about 1.001 and the offset about -0.1001, so the
    // distance 50 gets a depth of about 0.999 and passes. With near 1e-9 the subtraction leaves
    // 100, the scale is 1, and the depth rounds to 1 and is refused.
    const float scale = farDistance / (farDistance - nearDistance);
    const float offset = -nearDistance * farDistance / (farDistance - nearDistance);
    const float halfway = farDistance * 0.5f;
    const float depth = scale + offset / halfway;
    return std::isfinite(scale) && std::isfinite(offset) && depth > 0.0f && depth < 1.0f;
}

// The camera turns by its angles in single precision, after adding them to its start angles. Beyond 2^16
// radians a float tells angles apart by no less than 0.008 rad (half a degree); further out an angle has no
// fractional part left, and past 3.4e38 it is no float at all.
constexpr double maxCameraAngle = 65536.0;
const char* const angleRule =
    "it must be a finite angle from -65536 to 65536 radians, which a float resolves";

bool angleIsUsable(double angle, double start) {
    // The size is tested on the double before the cast below, because converting a double beyond a
    // float's range is undefined.
    if (!std::isfinite(angle) || std::fabs(angle) > maxCameraAngle) {
        return false;
    }
    // The value the camera forms, in the precision it forms it.
    const float formed = static_cast<float>(static_cast<float>(angle) + start);
    // The bound moves with the start angle: a yaw of 65536 becomes 65538.5, which is still
    // accepted.
    return std::isfinite(formed) && std::fabs(formed) <= maxCameraAngle + start;
}

} // namespace

// Corrects the values in place, one by one first and the two distances as a pair last. The pair
// check sees values already replaced: a near of -1 becomes 0.1 and then still fails against a far
// of 0.05, so both fall back.
void checkCameraValues(CameraValues& values, const std::string& path, const SettingsReader* reader) {
    const CameraValues defaults;
    if (!angleIsUsable(values.yaw, cameraStartYaw)) {
        reportBadValue(path, "yaw", values.yaw, angleRule, defaults.yaw, reader, "camera");
        values.yaw = defaults.yaw;
    }
    if (!angleIsUsable(values.pitch, cameraStartPitch)) {
        reportBadValue(path, "pitch", values.pitch, angleRule, defaults.pitch, reader, "camera");
        values.pitch = defaults.pitch;
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // frame time checks below use the same form.
    if (!(values.fov > 0.0 && values.fov < 180.0)) {
        reportBadValue(path, "fov", values.fov, "it must lie between 0 and 180 degrees", defaults.fov, reader,
                       "camera");
        values.fov = defaults.fov;
    } else if (!fieldOfViewIsUsable(static_cast<float>(values.fov))) {
        reportBadValue(path, "fov", values.fov, "it is too narrow for a projection in single precision",
                       defaults.fov, reader, "camera");
        values.fov = defaults.fov;
    }
    // Single precision is what the projection gets, so the distances must be finite and above 0 there:
    // 1e-300 is a double above 0 but a float of 0.
    const auto finitePositive = [](double value) {
        const float single = static_cast<float>(value);
        // FLT_MIN is the smallest normal float, so subnormal distances are refused along with 0,
        // negative numbers and NaN.
        return single >= FLT_MIN && std::isfinite(single);
    };
    if (!finitePositive(values.nearDistance)) {
        reportBadValue(path, "near", values.nearDistance, "it must be a finite number above 0",
                       defaults.nearDistance, reader, "camera");
        values.nearDistance = defaults.nearDistance;
    }
    if (!finitePositive(values.farDistance)) {
        reportBadValue(path, "far", values.farDistance, "it must be a finite number above 0",
                       defaults.farDistance, reader, "camera");
        values.farDistance = defaults.farDistance;
    }
    // Two distances in the wrong order are one mistake; both fall back, so the scene stays in view.
    if (!(static_cast<float>(values.farDistance) > static_cast<float>(values.nearDistance))) {
        // The comparison is made on floats, since two different doubles can round to the same
        // float and depthRangeIsUsable would then divide by 0.
        reportBadValue(path, "near", values.nearDistance, "it must lie before far", defaults.nearDistance,
                       reader, "camera");
        reportBadValue(path, "far", values.farDistance, "it must lie beyond near", defaults.farDistance,
                       reader, "camera");
        values.nearDistance = defaults.nearDistance;
        values.farDistance = defaults.farDistance;
    } else if (!depthRangeIsUsable(static_cast<float>(values.nearDistance),
                                   static_cast<float>(values.farDistance))) {
        reportBadValue(path, "near", values.nearDistance,
                       "it is so small beside far that the depth buffer cannot tell distances apart",
                       defaults.nearDistance, reader, "camera");
        reportBadValue(path, "far", values.farDistance, "it is too far beyond near for the depth buffer",
                       defaults.farDistance, reader, "camera");
        values.nearDistance = defaults.nearDistance;
        values.farDistance = defaults.farDistance;
    }
}

double checkedFrameTimeout(double value, const std::string& path, const SettingsReader* reader) {
    const double fallback = StartSettings{}.frameTimeoutSeconds;
    if (!(value >= minFrameTimeoutSeconds && value <= maxFrameTimeoutSeconds)) {
        reportBadValue(path, "frame_timeout", value, "it must lie between 0.01 and 3600 seconds", fallback,
                       reader, "renderer");
        return fallback;
    }
    return value;
}

double checkedSlowFrameLimit(double value, const std::string& path, const SettingsReader* reader) {
    const double fallback = StartSettings{}.slowFrameLimitSeconds;
    // 0 passes as the value that turns the trial off, although it lies below the minimum; 0.005 is
    // refused.
    if (!(value == 0.0 || (value >= minFrameTimeoutSeconds && value <= maxFrameTimeoutSeconds))) {
        reportBadValue(path, "slow_frame_limit", value,
                       "it must be 0 (no trial) or lie between 0.01 and 3600 seconds", fallback, reader,
                       "renderer");
        return fallback;
    }
    return value;
}

int32_t checkedLoopBudget(int32_t value, const std::string& path, const SettingsReader* reader) {
    const int32_t fallback = StartSettings{}.loopBudget;
    if (value < 0 || value > maxLoopBudget) {
        // Whole numbers in whole-number form: the real-valued report would print 1.07374e+09.
        LOG_ERROR("Invalid value " +
                  invalidValueText(reader, "renderer", "loop_budget", path, std::to_string(value)) +
                  ": it must lie between 0 (no budget) and " + std::to_string(maxLoopBudget) +
                  "; using the default " + std::to_string(fallback) + " instead.");
        return fallback;
    }
    return value;
}

SettingsFiles settingsFilesOf(bool hasCamera, const std::string& camera, bool hasRenderer,
                              const std::string& renderer) {
    // The flags decide, not the strings: a path given as empty text still replaces the default
    // one.
    SettingsFiles files;
    if (hasCamera) {
        files.camera = camera;
    }
    if (hasRenderer) {
        files.renderer = renderer;
    }
    return files;
}

// Besides returning the start values this writes the four render flags, so it belongs before the
// first use of them. A key that is missing, or a file that gave no entries, yields the fallback
// passed to its getter.
StartSettings readStartSettings(const SettingsFiles& files) {
    const SettingsReader window("assets/settings/window.ini");
    const SettingsReader camera(files.camera);

    StartSettings start;
    start.width = checkedWindowSide(window.getInteger("window", "width", 1920), "width", 1920, &window);
    start.height = checkedWindowSide(window.getInteger("window", "height", 1080), "height", 1080, &window);
    start.title = window.getString("window", "title", "Vorla 2024");
    // Must follow the getters above: a key not yet looked up counts as unknown.
    window.reportUnknownKeys();

    // The order has to match the members of CameraValues, which are filled by position; braces
    // also evaluate the calls from left to right, so messages come in that order.
    CameraValues values{camera.getReal("camera", "yaw", 0.0), camera.getReal("camera", "pitch", 0.0),
                        camera.getReal("camera", "fov", 60.0),
                        camera.getReal("camera", "near", static_cast<double>(0.1f)),
                        camera.getReal("camera", "far", 100.0)};
    camera.reportUnknownKeys();
    checkCameraValues(values, files.camera, &camera);
    // The same expression as in angleIsUsable, so the angle checked is the angle used; a yaw of 0
    // gives 2.5.
    start.yaw = static_cast<float>(static_cast<float>(values.yaw) + cameraStartYaw);
    start.pitch = static_cast<float>(static_cast<float>(values.pitch) + cameraStartPitch);
    start.fovDegrees = static_cast<float>(values.fov);
    start.nearDistance = static_cast<float>(values.nearDistance);
    start.farDistance = static_cast<float>(values.farDistance);

    const std::string& rendererPath = files.renderer;
    const SettingsReader renderer(rendererPath);
    // The two integer flags are only raised here; false leaves them as they stand. The boolean
    // flags below are assigned either way.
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
    start.overlayShown = renderer.getBoolean("renderer", "overlay", false);
    start.pipelineCache = renderer.getBoolean("renderer", "pipeline_cache", true);
    start.frameTimeoutSeconds = checkedFrameTimeout(
        renderer.getReal("renderer", "frame_timeout", start.frameTimeoutSeconds), rendererPath, &renderer);
    start.loopBudget = checkedLoopBudget(renderer.getInteger("renderer", "loop_budget", start.loopBudget),
                                         rendererPath, &renderer);
    start.slowFrameLimitSeconds =
        checkedSlowFrameLimit(renderer.getReal("renderer", "slow_frame_limit", start.slowFrameLimitSeconds),
                              rendererPath, &renderer);
    renderer.reportUnknownKeys();
    return start;
}
