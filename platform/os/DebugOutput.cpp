/*
 * Passes text to one process-wide sink, or to stderr if the environment asks for it and no sink is
 * set. One mutex covers both writing and swapping sinks.
 */
#include "DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

std::mutex& outputMutex()
{
    static std::mutex m;
    return m;
}

DebugOutputSink& installedSink()
{
    static DebugOutputSink sink;
    return sink;
}

bool stderrRequested()
{
    // Read once, at the first text that finds no sink; later changes to the variable have no
    // effect.
    static const bool requested = [] {
        const char* v = std::getenv("TALLMARK_DEBUG_OUTPUT");
        return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
    }();
    return requested;
}

} // namespace

void debugOutput(std::string_view text)
{
    std::lock_guard<std::mutex> lock(outputMutex());
    const DebugOutputSink& sink = installedSink();
    if (sink) {
        // The lock is held during this call, so a sink must not call debugOutput or
        // setDebugOutputSink itself.
        sink(text);
        return;
    }
    if (stderrRequested()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

DebugOutputSink setDebugOutputSink(DebugOutputSink sink)
{
    std::lock_guard<std::mutex> lock(outputMutex());
    DebugOutputSink previous = std::move(installedSink());
    installedSink() = std::move(sink);
    return previous;
}

ScopedDebugOutputSink::ScopedDebugOutputSink(DebugOutputSink sink)
    : previous_(setDebugOutputSink(std::move(sink)))
{
}

ScopedDebugOutputSink::~ScopedDebugOutputSink()
{
    setDebugOutputSink(std::move(previous_));
}

} // namespace platform
