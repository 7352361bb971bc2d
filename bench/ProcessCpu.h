// CPU time of a process as the kernel counts it. Pure function; any thread.
#pragma once

#include <sys/types.h>

namespace ondrava::bench {

// User plus system time of process `pid` so far (utime + stime from /proc), in milliseconds; 0 when unknown.
double processCpuMs(pid_t pid);

}  // namespace ondrava::bench
