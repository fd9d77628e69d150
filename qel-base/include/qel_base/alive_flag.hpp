// Whether something a callback was made for is still there, for callbacks that can run after it has gone (a frame
// callback, a shortcut, a drop): whoever holds the thing ends the flag as it goes, and the callbacks, each holding a
// copy, ask before they act. Copies share one state; one thread at a time, like the owners that end it.
#pragma once

#include <memory>

namespace qel {

class AliveFlag {
public:
    // Alive until ended; or ended from the start, for a thing already gone.
    explicit AliveFlag(bool alive = true)
        : m_alive(std::make_shared<bool>(alive))
    { }

    explicit operator bool() const { return *m_alive; }
    // Every copy answers false from now on.
    void end() const { *m_alive = false; }

    // The same flag: a copy of one another, not two flags that merely agree.
    friend bool operator==(const AliveFlag& a, const AliveFlag& b) { return a.m_alive == b.m_alive; }

private:
    std::shared_ptr<bool> m_alive;
};

} // namespace qel
