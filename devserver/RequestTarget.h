// A request target split into its path and its percent-decoded query. Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ondrava::devserver {

// `path` gets everything before '?'; `query` each name=value after it, percent-decoded, the first of
// repeated names kept.
void splitTarget(std::string_view target, std::string& path, std::map<std::string, std::string>& query);

// The first of a path's segments as the routes read them (pathSegments): empty ones count for nothing, so
// "//control/x" is "control" there and must be here, or a check made on the path's spelling would miss it.
std::string_view firstSegment(std::string_view path);

// Whether the routes take `path` (no query) for the control API, which plays the staff member.
inline bool controlPath(std::string_view path) { return firstSegment(path) == "control"; }
// Whether the routes take `path` for the agent's side.
inline bool agentPath(std::string_view path) { return firstSegment(path) == "api"; }

}  // namespace ondrava::devserver
