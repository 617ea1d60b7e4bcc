#pragma once

// Nested timing lines on the debugger output:
//   [thread<tid>][<parent>-><name>]开始.[<file>(<line>)]\r\n
//   [thread<tid>][<parent>-><name>]结束,用时:<ms>毫秒.[<file>(<line>)]\r\n
// Each thread keeps its own stack of running timers; timers must end in the
// reverse order of their start on each thread (they live on the stack).

#include <cstdint>
#include <sstream>
#include <string>

namespace marlet {

class OperationTimer
{
public:
    OperationTimer(std::string name, std::string file, int line, OperationTimer* parent);
    ~OperationTimer();
    OperationTimer(const OperationTimer&) = delete;
    OperationTimer& operator=(const OperationTimer&) = delete;

    // Writes the end line once; later calls do nothing.
    void end();

    const std::string& name() const { return name_; }
    OperationTimer* parent() const { return parent_; }

    // The calling thread's innermost running timer, or null.
    static OperationTimer* current();
    // Ends the calling thread's current timer when it has a parent.
    static void endCurrentNested();
    // The parent a new phase takes: the current timer's parent, or the
    // current timer when it has none, or null.
    static OperationTimer* phaseParent();
    // "[thread<tid>]<text>\r\n"
    static void logText(const std::string& text);

    // The clock in 100-ns ticks of system time; tests replace it. Returns the
    // previous one; null restores the system clock.
    using TickSource = std::int64_t (*)();
    static TickSource setTickSource(TickSource source);

private:
    std::int64_t start_;
    std::string name_;
    std::string file_;
    int line_;
    bool ended_ = false;
    OperationTimer* parent_;
};

// Phase: ends the current nested step and starts the next one beside it.
#define MARLET_PHASE(var, name, file)                                                                      \
    ::marlet::OperationTimer::endCurrentNested();                                                          \
    ::marlet::OperationTimer var((name), (file), __LINE__, ::marlet::OperationTimer::phaseParent())

// The text of a timer's or log line's name made of several parts.
template <class... Parts>
std::string concat(const Parts&... parts)
{
    std::ostringstream s;
    (s << ... << parts);
    return s.str();
}

} // namespace marlet
