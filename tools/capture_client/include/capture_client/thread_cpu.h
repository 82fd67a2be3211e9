// CPU time of this process and of single threads of it, for measuring what the driver costs.
#pragma once

#include <sys/types.h>

#include <vector>

namespace capture {

// The kernel thread ids of this process's threads now.
std::vector<pid_t> ThreadIds();
// CPU seconds a thread of this process has used; 0 once it has ended.
double ThreadCpuSeconds(pid_t tid);
double ProcessCpuSeconds();
pid_t CurrentThreadId();

}  // namespace capture
