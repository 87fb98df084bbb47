// Preloaded into frame_bench by scripts/bench and into the reference-frame runs. The frame loop reads the
// clock once per frame to move the fly-through and the water; here every reading advances a fixed step, so
// builds of different speed render the same views frame for frame and their times can be compared, and a
// headless frame shows the same moment in every run.
#include <cstdlib>

extern "C" double glfwGetTime() {
    static const double step = [] {
        const char* text = std::getenv("MOSSGLEN_CLOCK_STEP");
        return text ? std::atof(text) : 0.25;
    }();
    static double now = 0.0;
    now += step;
    return now;
}
