// Callbacks that hold their receiver weakly: they do nothing once the receiver is gone. Any thread.
#pragma once

#include <memory>
#include <utility>

namespace ondrava {

// weakCallback(self, [](Receiver& r, args...) {...}) -> callable(args...) that runs only while self lives.
template <typename T, typename F>
auto weakCallback(const std::shared_ptr<T>& self, F f) {
    return [weak = std::weak_ptr<T>(self), f = std::move(f)](auto&&... args) {
        if (auto strong = weak.lock()) f(*strong, std::forward<decltype(args)>(args)...);
    };
}

}  // namespace ondrava
