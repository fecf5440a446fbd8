/*
 * Rethrows the exception being handled to sort it by type, so that swallow's catch block and
 * callers' own ones share a single logging routine.
 */
#include "failures.h"

#include <QtGlobal>

#include <exception>

namespace failures {

void log_current(const char* why) noexcept {
    try {
        throw;
    } catch (const std::exception& failure) {
        qWarning("%s: %s", why, failure.what());
    } catch (...) {
        qWarning("%s: unknown failure", why);
    }
}

void swallow(const char* why, const std::function<void()>& step) noexcept {
    try {
        step();
    } catch (...) {
        log_current(why);
    }
}

} // namespace failures
