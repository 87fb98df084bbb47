#pragma once
// The calendar time where the user is, as each system gives it: one implementation per system, chosen by the
// build (LocalTimeLinux.cpp, LocalTimeWindows.cpp). Both are safe to call from any thread.

#include <ctime>

std::tm localCalendarTime(std::time_t moment);
