// When each stage of a screen frame's way out happened, one line per frame, for measuring where a frame's
// time goes from outside the process. Off unless the environment names a file in ONDRAVA_FRAME_STAMPS when
// the first stamp is asked for; off, each call is one relaxed atomic load. mark() and handedOver() from the
// thread that makes the frames (one frame at a time), writing() and written() from the thread that sends
// them; the file is written under a lock.
#pragma once

#include <cstdint>
#include <string_view>

namespace ondrava::FrameStamps {

// The capture's stages, in the order a frame passes them. `tick` begins a new frame; `framed` is the
// message built, just before it is handed to the transport.
enum class Stage { tick, damage, grab, scale, encode, framed };

bool on();
void mark(Stage stage);
// The frame just framed has number `seq`, and the transport took it or refused it.
void handedOver(std::int64_t seq, bool accepted);
// The transport begins writing this message to its socket, and the socket took all of it; other messages
// than frames are ignored.
void writing(std::string_view message);
void written(std::string_view message);

}  // namespace ondrava::FrameStamps
