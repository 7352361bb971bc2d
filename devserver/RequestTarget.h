// A request target split into its path and its percent-decoded query. Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ondrava::devserver {

// `path` gets everything before '?'; `query` each name=value after it, percent-decoded, the first of
// repeated names kept.
void splitTarget(std::string_view target, std::string& path, std::map<std::string, std::string>& query);

}  // namespace ondrava::devserver
