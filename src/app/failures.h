#pragma once
// The one way a step may fail without stopping what runs around it: the failure is dropped
// from the flow but written to the log with the reason it may be dropped, so a fault that
// keeps recurring still leaves a trace.
#include <functional>

namespace failures {

// Runs `step`; a failure is logged with `why` and otherwise ignored.
void swallow(const char* why, const std::function<void()>& step) noexcept;

// Logs the exception being handled with `why`. Only inside a catch block.
void log_current(const char* why) noexcept;

} // namespace failures
