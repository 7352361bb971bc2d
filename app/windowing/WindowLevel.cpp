/*
 * Keeps a registry of our windows and their levels, so that raising one window raises every
 * visible window of a higher level above it again.
 */
#include "app/windowing/WindowLevel.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

namespace ondrava {
namespace {

std::vector<std::pair<QPointer<QWidget>, WindowLevel>>& levels() {
    static std::vector<std::pair<QPointer<QWidget>, WindowLevel>> registry;
    return registry;
}

}  // namespace

void orderFront(QWidget& window, WindowLevel level) {
    auto& registry = levels();
    // Drops destroyed windows and any earlier entry for this window, so each window is listed once
    // with its latest level.
    std::erase_if(registry, [&](const auto& entry) { return entry.first.isNull() || entry.first == &window; });
    registry.emplace_back(&window, level);

    window.show();
    window.raise();

    std::vector<std::pair<QWidget*, WindowLevel>> above;
    for (const auto& [w, l] : registry) {
        if (l > level && w->isVisible()) above.emplace_back(w.data(), l);
    }
    // Windows are raised lowest level first, so the highest ends on top; the stable sort keeps
    // registration order within a level.
    std::stable_sort(above.begin(), above.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& entry : above) entry.first->raise();
}

}  // namespace ondrava
