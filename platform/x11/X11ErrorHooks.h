// Xlib's error hooks are process-wide and its defaults end the whole process, from whichever thread met the
// error. The agent's own connections are registered here instead: their errors are recorded and survived,
// and the loss of the server only marks them lost. Every other connection (the toolkit's) keeps the hooks
// it had. Any thread; each connection is registered and used by one thread at a time.
#pragma once

#include <atomic>

struct _XDisplay;

namespace ondrava::X11ErrorHooks {

// From now on an error on display is recorded for takeError(), and losing the server sets lost, which must
// live until display is closed.
void survive(_XDisplay* display, std::atomic<bool>* lost);
// Before display is closed.
void forget(_XDisplay* display);
// The X error raised on display since the last call, 0 when none.
int takeError(_XDisplay* display);

}  // namespace ondrava::X11ErrorHooks
