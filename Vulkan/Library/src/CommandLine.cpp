/*
 * Turns the program's arguments into a CommandLineOptions, and supplies the help text.
 * parseCommandLine makes one pass over the arguments, checking each number through numberOf as it
 * is met, and then has settleMomentsOfTheRun work out what --time, --frames and --fps mean
 * together. A bad value ends the run with a message, while an unknown switch or one without its
 * value gets a warning. asksForHelpOrVersion is a separate scan that touches no options and logs
 * nothing.
 */
#include "Utils.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "Diagnostics.h"

namespace {

// A switch that takes a value has to be listed here as well as given a branch in parseCommandLine;
// otherwise both the switch and its value are reported as unknown arguments.
bool isValueSwitch(std::string_view argument) {
    return argument == "--filename" || argument == "--init_camera" || argument == "--init_renderer" ||
           argument == "--time" || argument == "--frames" || argument == "--fps";
}

// The value of a number switch: the whole text a finite number within [low, high] (above low when
// `aboveLow`), else the run stops naming the switch and the value.
double numberOf(std::string_view name, const char* text, double low, double high, bool aboveLow, bool whole,
                const char* meaning) {
    const std::string value(text);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older ERANGE
    // would spoil a good number.
    errno = 0;
    const double number = value.empty() ? 0.0 : std::strtod(value.c_str(), &end);
    // The end pointer must reach the end of the text: "30x" stops at the x and "abc" does not move
    // at all, so both are refused. "1e999" is read whole but overflows, which ERANGE reveals. An
    // empty text never reaches strtod, and the first test here covers it.
    const bool read = !value.empty() && end == value.c_str() + value.size() && errno != ERANGE;
    const bool inRange = aboveLow ? number > low : number >= low;
    // strtod also accepts "nan", which would pass the test against the upper limit because
    // comparisons with it are false; isfinite stops it. With `whole`, 2.5 is refused but 1e3 is
    // taken as 1000.
    if (!read || !std::isfinite(number) || !inRange || number > high ||
        (whole && number != std::floor(number))) {
        FATAL_ERROR("The value of " + std::string(name) + " [" + printableExcerpt(value, 40) + "] is not " +
                    meaning);
    }
    return number;
}

bool isHelp(std::string_view argument) {
    return argument == "--help" || argument == "-h";
}

// A stream's default precision gives six significant digits, so 1/30 prints as 0.0333333.
std::string secondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

// Every moment a run draws lies within the animation's bound, checked before anything is drawn, and a
// sequence is the same every time: without --time it starts at 0, not at the live clock.
void settleMomentsOfTheRun(CommandLineOptions& options, bool framesPerSecondGiven) {
    // --frames accepts 1 or more, so 0 here stands for a run without a sequence. There is no last
    // frame to check then, and --time was held within its range when it was read.
    if (options.frames == 0) {
        if (framesPerSecondGiven && !options.hasTime) {
            LOG_WARNING(
                "--fps is taken with --time or --frames only: it is ignored, and the frames follow the "
                "live clock");
        } else if (options.hasTime) {
            LOG_INFO("Each frame is " + secondsText(1.0 / options.framesPerSecond) +
                     " s of animation after the one before, from " + secondsText(options.timeSeconds) +
                     " s (--time, --fps)");
        }
        return;
    }
    // From here on the options look as if --time 0 had been typed.
    if (!options.hasTime) {
        options.hasTime = true;
        options.timeSeconds = 0.0;
        LOG_INFO("The sequence starts at 0 s of the animation, as --time is not given");
    }
    // The first frame falls on the start itself, so N frames span N - 1 steps: --time 10 --frames
    // 31 --fps 30 ends at 10 + 30 / 30 = 11 s. The subtraction cannot wrap, as zero frames
    // returned above.
    const double last =
        options.timeSeconds + static_cast<double>(options.frames - 1) / options.framesPerSecond;
    // Written as a negation so that a NaN would be refused too. A minute --fps can make the
    // quotient infinite, and that fails here as well.
    if (!(last <= maxSceneTimeSeconds)) {
        FATAL_ERROR("The last frame of the sequence would fall at " + secondsText(last) + " s (--time " +
                    secondsText(options.timeSeconds) + " + (--frames " + std::to_string(options.frames) +
                    " - 1) / --fps " + secondsText(options.framesPerSecond) + "), past the " +
                    secondsText(maxSceneTimeSeconds) +
                    " s the animation is rendered to: ask for fewer frames, more frames per second or an "
                    "earlier --time");
    }
}

} // namespace

bool asksForHelpOrVersion(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        // The text after a value switch is its value: in "--filename --help" the second word is a
        // file name and no call for help. The i > 1 test keeps the program's own name in argv[0]
        // from counting as a switch. parseCommandLine uses the same rule, and the two must agree.
        const bool isValue = i > 1 && isValueSwitch(argv[i - 1]);
        if (!isValue && (isHelp(argv[i]) || std::string_view(argv[i]) == "--version")) {
            return true;
        }
    }
    return false;
}

// The limits 3600, 100000 and 240 are typed out here and again in the phrases passed to numberOf,
// so a change to the constants behind them has to be carried into both texts.
std::string usageText() {
    return "Usage: mossglen [--run_headless] [--filename NAME] [--init_camera PATH] [--init_renderer PATH]\n"
           "                [--time SECONDS] [--frames N [--fps F] [--overwrite]]\n"
           "       mossglen --help | --version\n"
           "\n"
           "Renders an animated landscape in a full-screen window; run it from the project's root "
           "directory.\n"
           "\n"
           "  --run_headless        render one frame, save it as NAME.ppm and exit\n"
           "  --filename NAME       base name of that file (default: screenshot)\n"
           "  --init_camera PATH    camera settings instead of assets/settings/camera_front.ini\n"
           "  --init_renderer PATH  renderer settings instead of assets/settings/renderer_standard.ini\n"
           "  --time SECONDS        render the animation as it stands at that moment (0 to 3600), the same\n"
           "                        picture every time, instead of at the live clock\n"
           "  --frames N            render N frames from that moment as NAME-0000.png, NAME-0001.png, ...\n"
           "                        (a headless run; 1 to 100000; from 0 s without --time; the last one\n"
           "                        at most at 3600 s); a name already there stops the run before it starts\n"
           "  --fps F               frames per second of animation between them (default 30, up to 240)\n"
           "  --overwrite           let the sequence replace its names' regular files (a link is replaced,\n"
           "                        never followed)\n"
           "  --help, -h            print this and exit\n"
           "  --version             print the version and exit\n"
           "\n"
           "Keys: M fly-through or mouse camera, left drag orbit, right drag pan, wheel zoom, N normals,\n"
           "T texture coordinates, F1 wireframe, F2 culling, F3 overlay, F5 reload every shader, F12 save\n"
           "the window's frame as a PNG, Escape quit. Saving a file in assets/shaders reloads what it "
           "feeds.\n"
           "\n"
           "Settings: assets/settings/window.ini, camera_front.ini and renderer_standard.ini, found from "
           "the\n"
           "executable's directory up to the project root; the pipeline cache lives in\n"
           "$XDG_CACHE_HOME/mossglen (else ~/.cache/mossglen).\n";
}

void parseCommandLine(CommandLineOptions& options, int argc, const char* const* argv) {
    // Kept apart from the options because framesPerSecond alone does not tell whether --fps was
    // typed. Each argument goes through two chains: the first notes help and version and warns,
    // the second stores values. When a switch is repeated, the last value wins.
    bool framesPerSecondGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool hasNext = i + 1 < argc;
        const bool isValue = i > 1 && isValueSwitch(argv[i - 1]);
        // A mistyped switch would otherwise go unnoticed: the run goes on without it, but says so.
        if (isHelp(argument) && !isValue) {
            options.showHelp = true;
        } else if (argument == "--version" && !isValue) {
            options.showVersion = true;
        } else if (argument != "--run_headless" && argument != "--overwrite" && !isValueSwitch(argument) &&
                   !isValue) {
            LOG_WARNING("Unknown command-line argument [" + printableExcerpt(argument, 200) + "] is ignored");
        } else if (isValueSwitch(argument) && !hasNext) {
            // None of the branches below takes a value switch that comes last, since each of them
            // asks for hasNext before it reads argv[i + 1].
            LOG_WARNING("Command-line switch [" + std::string(argument) + "] has no value and is ignored");
        }
        // The value is not consumed: the next argument is examined as a switch of its own as well.
        if (argument == "--run_headless") {
            // This looks at the word alone, not at isValue: "--filename --run_headless" names the
            // file "--run_headless" and makes the run headless too.
            options.runHeadless = true;
        } else if (argument == "--overwrite") {
            options.replaceFrames = true;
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
        } else if (argument == "--time" && hasNext) {
            options.hasTime = true;
            options.timeSeconds = numberOf(argument, argv[i + 1], 0.0, maxSceneTimeSeconds, false, false,
                                           "a number of seconds from 0 to 3600");
        } else if (argument == "--frames" && hasNext) {
            // The conversion loses nothing, because numberOf has already insisted on a whole
            // number within the limits.
            options.frames =
                static_cast<uint32_t>(numberOf(argument, argv[i + 1], 1.0, maxSequenceFrames, false, true,
                                               "a whole number of frames from 1 to 100000"));
            // A sequence is written by a headless run.
            options.runHeadless = true;
        } else if (argument == "--fps" && hasNext) {
            // Zero itself is excluded here, as the rate is used as a divisor in
            // settleMomentsOfTheRun.
            options.framesPerSecond = numberOf(argument, argv[i + 1], 0.0, maxFramesPerSecond, true, false,
                                               "a number of frames per second above 0, up to 240");
            framesPerSecondGiven = true;
        }
    }
    // Has to wait for the end of the loop: --time and --fps may come after --frames, and the check
    // needs all three.
    settleMomentsOfTheRun(options, framesPerSecondGiven);
}
