// Every thread of a program that links this file gets an alternate signal
// stack of its own. A thread whose stack overflows faults again when the
// kernel tries to push the handler's frame onto that same stack, and the
// process dies without a dump, unless the thread has another stack to run
// the handler on. The alternate stack is per thread, so it is set up at the
// start of each thread: this file defines pthread_create (through which Qt,
// the C++ library and our own code start their threads) in the program
// itself, whose symbols come before any library's, and runs each new
// thread's function with a stack of its own in place, freed when the thread
// ends. A thread that already has one (a sanitizer sets its own) keeps it.
// The thread that installs the crash handler gets its stack there
// (CrashClient::install), the other threads of the program here.
#include "CrashClient.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

namespace platform {

namespace {

using CreateThread = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

CreateThread systemCreateThread()
{
    static std::atomic<CreateThread> found{nullptr};
    CreateThread create = found.load(std::memory_order_acquire);
    if (!create) {
        create = reinterpret_cast<CreateThread>(::dlsym(RTLD_NEXT, "pthread_create"));
        found.store(create, std::memory_order_release);
    }
    return create;
}

size_t stackSize()
{
    long wanted = 64 * 1024;
#ifdef _SC_SIGSTKSZ
    wanted = std::max(wanted, 4 * ::sysconf(_SC_SIGSTKSZ));
#endif
    const long page = ::sysconf(_SC_PAGESIZE);
    return static_cast<size_t>((wanted + page - 1) / page * page);
}

// The alternate stack of the calling thread, with a guard page below it.
class ThreadSignalStack
{
public:
    ThreadSignalStack()
    {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
            return; // the thread has one already
        const size_t guard = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t size = stackSize();
        void *base = ::mmap(nullptr, guard + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return;
        ::mprotect(base, guard, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char *>(base) + guard;
        stack.ss_size = size;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(base, guard + size);
            return;
        }
        m_base = base;
        m_length = guard + size;
    }

    ~ThreadSignalStack()
    {
        if (!m_base)
            return;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK))
            return; // the thread ends inside a handler: the stack is in use
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        if (::sigaltstack(&off, nullptr) == 0)
            ::munmap(m_base, m_length);
    }

    ThreadSignalStack(const ThreadSignalStack &) = delete;
    ThreadSignalStack &operator=(const ThreadSignalStack &) = delete;

private:
    void *m_base = nullptr;
    size_t m_length = 0;
};

struct ThreadStart
{
    void *(*routine)(void *);
    void *argument;
};

void *startWithSignalStack(void *raw)
{
    const ThreadStart start = *static_cast<ThreadStart *>(raw);
    delete static_cast<ThreadStart *>(raw);
    // Destroyed when the thread ends, however it ends (return, pthread_exit,
    // cancellation).
    thread_local ThreadSignalStack stack;
    return start.routine(start.argument);
}

} // namespace

} // namespace platform

extern "C" PLATFORM_CRASH_EXPORT int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                                                    void *(*routine)(void *), void *argument) noexcept
{
    const platform::CreateThread create = platform::systemCreateThread();
    if (!create)
        return EAGAIN;
    auto *start = new (std::nothrow) platform::ThreadStart{routine, argument};
    if (!start)
        return create(thread, attributes, routine, argument);
    const int result = create(thread, attributes, &platform::startWithSignalStack, start);
    if (result != 0)
        delete start;
    return result;
}
