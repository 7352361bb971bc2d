// The process's own arguments as the kernel shows them to every local user (/proc/PID/cmdline, ps). Main
// thread, at start only; the argument strings belong to the process.
#pragma once

namespace ondrava::PosixArguments {

// Overwrites every argument after the program's name with NUL bytes in place, so that what was passed (an
// invite link carries its token) no longer shows in the process list. Anything that still points at those
// strings (argv itself, Qt's view of it) sees empty strings afterwards.
void forget(int argc, char** argv);

}  // namespace ondrava::PosixArguments
