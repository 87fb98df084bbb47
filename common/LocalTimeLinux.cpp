/*
 * Breaks a moment down through localtime_r, into storage of its own.
 */
#include "LocalTime.h"

std::tm localCalendarTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}
