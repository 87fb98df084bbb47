#pragma once
// SIGINT (Ctrl-C) and SIGTERM as requests to stop: the program ends between frames, on its own path, so
// that every file it was writing is finished or removed and none is left in part.

// From here on the two signals are taken as requests, every time they come.
void takeInterruptionsAsRequests();
// The signal that asked the program to stop ("SIGINT", "SIGTERM"), or nullptr while none has.
const char* interruptionRequested();
