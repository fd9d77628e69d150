// What a page's title changes write to disk, at a bounded pace. A page may change its title at every turn (a clock or a
// counter in it, or a loop), and each change rewrote its history row and the saved session, hundreds of kilobytes a
// second for one tab. Interface thread only; never calls the toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qelapp::browser {

inline constexpr uint32_t title_first_wait_ms = 2'000;
inline constexpr uint32_t title_longest_wait_ms = 60'000;

// Runs a write that only title changes call for: the first change after a quiet spell writes at once; the changes that
// follow within the wait are held and written together when it ends, and the wait doubles while they keep coming, up
// to `title_longest_wait_ms`. A wait that ends with nothing held sets the pace back. The write reads the latest state
// itself, so nothing but the last title is written.
class TitlePace {
public:
    explicit TitlePace(std::function<void()> write);
    void note_change();
    // What is held was written by other means (a write of everything, titles included): the wait ends with nothing
    // to write for it.
    void forget_held();

private:
    struct State;
    static void start_wait(const std::shared_ptr<State>& state);
    std::shared_ptr<State> m_state;
};

// Stores a page's title in its history row (`page` in its history form): the titles of every page together reach the
// library at the pace above, each page's last title kept.
void write_history_title(std::string page, std::string title);
// Writes the titles held for the pace at once and returns when the library has them (or refused them): the process is
// ending, and what waits for the pace would end with it.
void write_held_history_titles_now();

} // namespace qelapp::browser
