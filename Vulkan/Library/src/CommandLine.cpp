#include "Utils.h"

#include <string>
#include <string_view>

#include "Diagnostics.h"

namespace {

bool isValueSwitch(std::string_view argument) {
    return argument == "--filename" || argument == "--init_camera" || argument == "--init_renderer";
}

} // namespace

void parseCommandLine(CommandLineOptions& options, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool hasNext = i + 1 < argc;
        const bool isValue = i > 1 && isValueSwitch(argv[i - 1]);
        // A mistyped switch would otherwise go unnoticed: the run goes on without it, but says so.
        if (argument != "--run_headless" && !isValueSwitch(argument) && !isValue) {
            LOG_WARNING("Unknown command-line argument [" + std::string(argument) + "] is ignored");
        } else if (isValueSwitch(argument) && !hasNext) {
            LOG_WARNING("Command-line switch [" + std::string(argument) + "] has no value and is ignored");
        }
        // The value is not consumed: the next argument is examined as a switch of its own as well.
        if (argument == "--run_headless") {
            options.runHeadless = true;
        } else if (argument == "--filename" && hasNext) {
            // An empty name would write the hidden file ".ppm".
            if (std::string_view(argv[i + 1]).empty()) {
                FATAL_ERROR("The value of --filename is empty: give the screenshot a name");
            }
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
