// X window ids that the application declares its own, so that capture leaves them out even without a
// _NET_WM_PID property: a process-wide set, safe on any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

namespace ondrava {

class X11OwnWindowRegistry {
public:
    static X11OwnWindowRegistry& shared();

    void add(unsigned long window);
    void remove(unsigned long window);
    bool contains(unsigned long window) const;
    // Changes with every add and remove, so readers know when to look again.
    std::uint64_t generation() const;

private:
    mutable std::mutex lock_;
    std::set<unsigned long> windows_;
    std::uint64_t generation_ = 0;
};

}  // namespace ondrava
