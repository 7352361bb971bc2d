// Annotations for the overlay tests, built field by field without going through the wire form. Pure; any
// thread.
#pragma once

#include <string>
#include <vector>

#include "agent_core/annotations/Annotation.h"

namespace ondrava::test {

inline Annotation annotation(Annotation::Kind kind, std::vector<Annotation::Point> points, std::string id = "",
                             double ttl = 0, bool pulse = false, std::string text = "", std::string color = "#e11d48") {
    Annotation a;
    a.kind = kind;
    a.points = std::move(points);
    a.id = std::move(id);
    a.ttl = ttl;
    a.pulse = pulse;
    a.text = std::move(text);
    a.color = std::move(color);
    return a;
}

}  // namespace ondrava::test
