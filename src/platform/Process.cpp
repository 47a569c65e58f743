/*
 * Wraps host calls for starting a program, thread scheduling and memory paging. The functions do
 * not depend on each other. The heap and page functions are requests whose failure goes
 * unreported, and they compile to nothing where glibc or the madvise flag is absent.
 */
#include "platform/Process.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace platform {

bool openWebPage(const char* address) {
    if (!address) return false;
    char program[] = "xdg-open";
    char* arguments[] = {program, const_cast<char*>(address), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program, nullptr, nullptr, arguments, environ) != 0) return false;
    // Reaped in the background, so that no finished child is left behind.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}

bool raiseCurrentThreadPriority() {
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &parameters) == 0) return true;
    // Without the right to a real-time class: a lower nice value, as low as
    // the host lets an unprivileged thread go.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    const int current = getpriority(PRIO_PROCESS, thread);
    // Tries -10, then -5 and so on, only while the step is below the current nice value: from 0
    // that is -10 and -5, and a thread already at -10 gets false.
    for (int nice = -10; nice < current; nice += 5)
        if (setpriority(PRIO_PROCESS, thread, nice) == 0) return true;
    return false;
}

void fixHeapThresholds() {
#ifdef __GLIBC__
    const char* asked = std::getenv("ENGINE_HEAP_THRESHOLDS");
    char* end = nullptr;
    const long threshold = asked ? std::strtol(asked, &end, 10) : 0;
    // Accepts a whole decimal number from 1 to 33554432; trailing text, as in 64k, makes the value
    // ignored.
    if (!asked || end == asked || *end != '\0' || threshold <= 0 || threshold > (32L << 20)) return;
    mallopt(M_MMAP_THRESHOLD, int(threshold));
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
#endif
}

void returnFreeHeapPages() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void populatePages(void* block, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // begin rounds up and end rounds down, so no page shared with a neighbouring block is asked
    // for: with 4096-byte pages, 0x20000 bytes at 0x1010 give 0x2000 to 0x21000.
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
    if (block && bytes >= (std::size_t(64) << 10) && end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace platform
