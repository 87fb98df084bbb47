#include "Settings.h"

#include <string>

#include "Diagnostics.h"
#include "SettingsReader.h"
#include "Utils.h"

int32_t wireframeEnabled = 0;
int32_t cullModeIndex = 0;
bool showNormals = false;
bool showTexcoords = false;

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

StartSettings readStartSettings(const CommandLineOptions& options) {
    const SettingsReader window("assets/settings/window.ini");
    const SettingsReader camera(options.hasInitCamera ? options.initCameraPath
                                                      : "assets/settings/camera_front.ini");

    StartSettings start;
    start.width = checkedWindowSide(window.getInteger("window", "width", 1920), "width", 1920);
    start.height = checkedWindowSide(window.getInteger("window", "height", 1080), "height", 1080);
    start.title = window.getString("window", "title", "Vorla 2024");

    start.yaw = static_cast<float>(static_cast<float>(camera.getReal("camera", "yaw", 0.0)) + 2.5);
    start.pitch = static_cast<float>(static_cast<float>(camera.getReal("camera", "pitch", 0.0)) + 0.5);
    start.fovDegrees = static_cast<float>(camera.getReal("camera", "fov", 60.0));
    start.nearDistance = static_cast<float>(camera.getReal("camera", "near", static_cast<double>(0.1f)));
    start.farDistance = static_cast<float>(camera.getReal("camera", "far", 100.0));
    start.aspectRatio = static_cast<float>(start.width) / static_cast<float>(start.height);

    const SettingsReader renderer(options.hasInitRenderer ? options.initRendererPath
                                                          : "assets/settings/renderer_standard.ini");
    if (renderer.getBoolean("renderer", "wireframe", false)) {
        wireframeEnabled = 1;
    }
    if (renderer.getBoolean("renderer", "backface_culling", false)) {
        cullModeIndex = 1;
    }
    showNormals = renderer.getBoolean("renderer", "normals", false);
    showTexcoords = renderer.getBoolean("renderer", "texcoords", false);
    start.depthTestEnabled = renderer.getBoolean("renderer", "depthtest", true);
    return start;
}
