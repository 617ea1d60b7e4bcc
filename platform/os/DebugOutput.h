#pragma once

// Debugger output: a process-wide line channel for diagnostic text that only a
// developer watching the process reads (the recognition engines' timing lines).
// It is off by default. Setting TALLMARK_DEBUG_OUTPUT to a value other than
// "" or "0" in the environment sends it to stderr; a program or a test may
// install its own sink instead.

#include "PlatformOsExport.h"

#include <functional>
#include <string_view>

namespace platform {

using DebugOutputSink = std::function<void(std::string_view)>;

// Hands one piece of text (usually a whole line with its line end) to the
// sink. Calls from several threads are serialised, so lines never interleave.
PLATFORM_OS_EXPORT void debugOutput(std::string_view text);

// Installs a sink and returns the one it replaces. An empty sink restores the
// default (stderr when the environment asks for it, otherwise nothing).
PLATFORM_OS_EXPORT DebugOutputSink setDebugOutputSink(DebugOutputSink sink);

// Restores the previous sink when it leaves scope.
class PLATFORM_OS_EXPORT ScopedDebugOutputSink
{
public:
    explicit ScopedDebugOutputSink(DebugOutputSink sink);
    ~ScopedDebugOutputSink();
    ScopedDebugOutputSink(const ScopedDebugOutputSink&) = delete;
    ScopedDebugOutputSink& operator=(const ScopedDebugOutputSink&) = delete;

private:
    DebugOutputSink previous_;
};

} // namespace platform
