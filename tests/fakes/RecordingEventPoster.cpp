/*
 * Records posted input events; take() hands them over and empties the list.
 */
#include "fakes/RecordingEventPoster.h"

#include <utility>

namespace ondrava {

std::vector<InputEvent> RecordingEventPoster::take() { return std::exchange(events, {}); }

}  // namespace ondrava
