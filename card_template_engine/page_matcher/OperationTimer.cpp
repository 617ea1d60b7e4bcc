/*
 * Logs the start, end and elapsed milliseconds of named operations, and keeps a stack of live
 * timers per thread so that current() can find the innermost one. The constructor pushes and the
 * destructor pops whatever is on top, so timers must be destroyed on the thread that made them, in
 * reverse order of creation. One mutex guards the map of stacks shared by the threads.
 */
#include "page_matcher/OperationTimer.h"

#include "os/DebugOutput.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stack>
#include <thread>

#include <unistd.h>

namespace marlet {
namespace {

using TimerStack = std::stack<OperationTimer*>;

struct Registry
{
    std::mutex mutex;
    std::map<std::thread::id, std::shared_ptr<TimerStack>> stacks;
};

Registry& registry()
{
    // Made when the library loads and kept for the whole process.
    static Registry* r = new Registry();
    return *r;
}

// Initialising this constant calls registry() and so creates it early. A timer built by an even
// earlier static initialiser still works, since registry() creates it on first use.
const bool registryMadeAtLoad = (registry(), true);

std::atomic<OperationTimer::TickSource> tickSource{nullptr};

std::int64_t nowTicks()
{
    // A replacement source must also count in 100-ns ticks, because end() divides by 10000 to get
    // milliseconds.
    if (OperationTimer::TickSource source = tickSource.load())
        return source();
    // 100-ns ticks of the system clock.
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string threadTag()
{
    return "[thread" + std::to_string(static_cast<unsigned long>(gettid())) + "]";
}

std::string title(const OperationTimer& t)
{
    // The bracket is left open for the caller to close, giving "[parent->child" or just "[name".
    std::string s = "[";
    if (t.parent() != nullptr)
        s += t.parent()->name() + "->";
    return s + t.name();
}

} // namespace

OperationTimer::OperationTimer(std::string name, std::string file, int line, OperationTimer* parent)
    : start_(nowTicks())
    , name_(std::move(name))
    , file_(std::move(file))
    , line_(line)
    , parent_(parent)
{
    (void)registryMadeAtLoad;
    {
        // The inner block releases the lock before the start line is written, so slow output does
        // not hold up timers on other threads.
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        std::shared_ptr<TimerStack>& stack = r.stacks[std::this_thread::get_id()];
        if (!stack)
            stack = std::make_shared<TimerStack>();
        stack->push(this);
    }
    platform::debugOutput(threadTag() + title(*this) + "]开始.[" + file_ + "(" + std::to_string(line_) + ")]\r\n");
}

OperationTimer::~OperationTimer()
{
    end();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.stacks.find(std::this_thread::get_id());
    if (it != r.stacks.end() && !it->second->empty())
        it->second->pop();
}

void OperationTimer::end()
{
    // Makes end() repeatable: a timer ended early logs nothing more when its destructor calls
    // end() again.
    if (ended_)
        return;
    ended_ = true;
    // Integer division drops the fraction: 25000 ticks are 2.5 ms and are logged as 2.
    const std::int64_t elapsedMs = (nowTicks() - start_) / 10000;
    platform::debugOutput(threadTag() + title(*this) + "]结束,用时:" + std::to_string(elapsedMs) + "毫秒.[" + file_
                          + "(" + std::to_string(line_) + ")]\r\n");
}

OperationTimer* OperationTimer::current()
{
    std::shared_ptr<TimerStack> stack;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.stacks.find(std::this_thread::get_id());
        if (it == r.stacks.end())
            return nullptr;
        // The lock covers the map lookup, as other threads may be inserting their stacks. The
        // copied shared_ptr keeps this stack usable once the lock is gone.
        stack = it->second;
    }
    // Only this thread pushes or pops its own stack.
    return stack->empty() ? nullptr : stack->top();
}

// Ends the innermost timer only if it has a parent, so an outermost operation keeps running. The
// ended timer stays on the stack until it is destroyed.
void OperationTimer::endCurrentNested()
{
    OperationTimer* t = current();
    if (t != nullptr && t->parent_ != nullptr)
        t->end();
}

// Makes successive phases siblings: with phase B under operation A on top, this returns A, so the
// next phase C is titled "A->C" and not "B->C".
OperationTimer* OperationTimer::phaseParent()
{
    OperationTimer* t = current();
    if (t == nullptr)
        return nullptr;
    return t->parent_ != nullptr ? t->parent_ : t;
}

OperationTimer::TickSource OperationTimer::setTickSource(TickSource source)
{
    // Returns the previous source so that a caller can restore it; nullptr selects the system
    // clock.
    return tickSource.exchange(source);
}

void OperationTimer::logText(const std::string& text)
{
    platform::debugOutput(threadTag() + text + "\r\n");
}

} // namespace marlet
