// Parsing cost of server messages with many members, the worst order for a sorted object: keys in
// descending order. Prints a Markdown table of wall-clock milliseconds (median of five runs;
// the one-by-one insertion that reading used before is timed once).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "agent_core/json/Json.h"

namespace {

std::string descendingObject(int keys) {
    std::string text = "{";
    for (int i = keys - 1; i >= 0; --i) {
        char member[32];
        std::snprintf(member, sizeof member, "\"k%07d\":%d,", i, i);
        text += member;
    }
    text.back() = '}';
    return text;
}

template <typename F>
double medianMs(F f, int count = 5) {
    std::vector<double> runs;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

}  // namespace

int main() {
    std::printf("| keys (descending) | bytes | Json::object ms | ms per 1000 keys | set() one by one ms |\n");
    std::printf("|---:|---:|---:|---:|---:|\n");
    for (const int keys : {10000, 20000, 40000, 80000, 200000}) {
        const std::string text = descendingObject(keys);
        std::size_t parsed = 0;
        const double ms = medianMs([&] { parsed = ondrava::Json::object(text).value_or(ondrava::JsonObject{}).size(); });
        if (parsed != static_cast<std::size_t>(keys)) return 1;
        // Inserting members one at a time into the sorted object, as reading did before: quadratic, so
        // timed once and only up to 80,000 keys.
        double inserting = 0;
        if (keys <= 80000) {
            inserting = medianMs(
                [&] {
                    ondrava::JsonObject object;
                    for (int i = keys - 1; i >= 0; --i) object.set("k" + std::to_string(10000000 + i), i);
                },
                1);
        }
        std::printf("| %d | %zu | %.1f | %.2f | %s |\n", keys, text.size(), ms, ms * 1000 / keys,
                    keys <= 80000 ? std::to_string(static_cast<int>(inserting)).c_str() : "-");
    }
    return 0;
}
