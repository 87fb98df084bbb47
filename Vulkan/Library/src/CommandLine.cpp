#include "Utils.h"

#include <string_view>

void parseCommandLine(CommandLineOptions& options, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool hasNext = i + 1 < argc;
        // The value is not consumed: the next argument is examined as a switch of its own as well.
        if (argument == "--run_headless") {
            options.runHeadless = true;
        } else if (argument == "--filename" && hasNext) {
            options.hasFilename = true;
            options.filename = argv[i + 1];
        } else if (argument == "--init_camera" && hasNext) {
            options.hasInitCamera = true;
            options.initCameraPath = argv[i + 1];
        } else if (argument == "--init_renderer" && hasNext) {
            options.hasInitRenderer = true;
            options.initRendererPath = argv[i + 1];
        }
    }
}
