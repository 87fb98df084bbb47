#include <cstdio>
#include <cstdlib>
#include <exception>

#include <GLFW/glfw3.h>

#include "Diagnostics.h"
#include "FrameLoop.h"
#include "Presentation.h"
#include "Interruption.h"
#include "IsolatedTasks.h"
#include "Lifecycle.h"

int main(int argc, char** argv) {
    serveIsolatedTasksIfAsked(); // a replacement compiler host starts here and never returns
    takeInterruptionsAsRequests();
    try {
        Application app;
        startUp(app, argc, argv);
        if (!glfwWindowShouldClose(app.window)) {
            runFrameLoop(app);
        }
        shutDown(app);
        return 0;
    } catch (const ClosedDuringStartUp&) {
        return 0;
    } catch (const DeviceUnresponsive&) {
        // Already reported. Exit handlers would wait for the device's threads, which may never finish.
        std::fflush(nullptr);
        std::_Exit(1);
    } catch (const FatalError&) {
        // Already reported on its ERROR line.
        return 1;
    } catch (const std::exception& error) {
        LOG_ERROR(error.what());
        glfwTerminate();
        return 1;
    }
}
