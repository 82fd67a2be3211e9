// Thread and process CPU clocks through clock_gettime and /proc/self/task.
#include "capture_client/thread_cpu.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace capture {
namespace {

double Seconds(const timespec& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Linux's clock id of another thread's CPU clock: the inverted thread id shifted by 3, then
// the per-thread bit (4) and the scheduler-clock type (2).
clockid_t ThreadClock(pid_t tid)
{
    return static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 4u | 2u);
}

}  // namespace

std::vector<pid_t> ThreadIds()
{
    std::vector<pid_t> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long id = std::strtol(name.c_str(), &end, 10);
        if (end != name.c_str() && *end == '\0' && id > 0) ids.push_back(static_cast<pid_t>(id));
    }
    return ids;
}

double ThreadCpuSeconds(pid_t tid)
{
    timespec t{};
    return clock_gettime(ThreadClock(tid), &t) == 0 ? Seconds(t) : 0;
}

double ProcessCpuSeconds()
{
    timespec t{};
    return clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) == 0 ? Seconds(t) : 0;
}

pid_t CurrentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

}  // namespace capture
