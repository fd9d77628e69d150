// Posting, dispatch and registries: GLib's main loop without a display.
#include "main_loop.hpp"
#include "qel_base/log.hpp"
#include "qel_base/loop_watch.hpp"
#include "qel_base/panic.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qel_toolkit_gtk;
using qel_core::tree::EventPayload;
using qel_toolkit_gtk::display_testing::spin_until;
namespace event = qel_core::tree::event;

void drain()
{
    while (g_main_context_iteration(nullptr, FALSE)) { }
}

TEST(Posting, AWorkerTaskRunsOnceOnTheLoopBeforeIdleWork)
{
    std::vector<std::string> order;
    std::atomic<int> runs { 0 };
    std::thread::id main = std::this_thread::get_id();
    std::thread::id ran_on;
    post_idle_once([&] { order.push_back("idle-200"); });
    std::thread worker([&] {
        post_idle([&] {
            ++runs;
            ran_on = std::this_thread::get_id();
            order.push_back("posted");
        });
    });
    worker.join();
    ASSERT_TRUE(spin_until([&] { return order.size() == 2; }));
    drain();
    EXPECT_EQ(order, (std::vector<std::string> { "posted", "idle-200" }));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ran_on, main);
}

TEST(Posting, ATimeoutOfZeroRunsLaterNotDuringThePost)
{
    bool ran = false;
    post_timeout(0, [&] { ran = true; });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(spin_until([&] { return ran; }));
}

TEST(Posting, AFailingTaskIsContainedAndLaterPostsStillRun)
{
    qel::log::set_max_level(qel::log::Level::Off);
    bool later = false;
    post_idle([] { qel::panic("task failed"); });
    post_idle([&] { later = true; });
    EXPECT_TRUE(spin_until([&] { return later; }));
    qel::log::set_max_level(qel::log::Level::Info);
}

TEST(Dispatch, EventsWithoutAHandlerAreDroppedAndHandlersMayReenter)
{
    toolkit_clear_event_handler();
    toolkit_dispatch_event(1, event::TextChanged { "lost" }); // nothing installed: dropped

    std::vector<std::pair<uint64_t, size_t>> seen;
    toolkit_set_event_handler([&](uint64_t node, EventPayload payload) {
        seen.emplace_back(node, payload.index());
        if (node == 1)
            toolkit_dispatch_event(2, event::Submit {}); // re-entrant: runs before the first returns
        if (node == 3)
            toolkit_clear_event_handler(); // the running handler finishes normally
    });
    toolkit_dispatch_event(1, event::Activate {});
    toolkit_dispatch_event(3, event::Activate {});
    toolkit_dispatch_event(4, event::Activate {});
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, size_t>> { { 1, 0 }, { 2, 2 }, { 3, 0 } }));
    EXPECT_FALSE(toolkit_has_event_handler());
}

GObject* new_registry_key()
{
    return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
}

TEST(Registry, ForgettingAWidgetEmptiesEveryRegistryAndHooksSeeItGone)
{
    GObject* key = new_registry_key();
    std::vector<std::string> hooked;
    size_t before = enrolled_registry_count();
    std::unique_ptr<WidgetRegistry<std::string>> with_hook;
    with_hook = std::make_unique<WidgetRegistry<std::string>>([&](std::string value) {
        // The hook runs with the entry gone: a lookup finds nothing.
        EXPECT_FALSE(with_hook->contains(key));
        hooked.push_back(std::move(value));
    });
    WidgetRegistry<int> plain;
    EXPECT_EQ(enrolled_registry_count(), before + 2); // enrolled once each, at creation
    with_hook->insert(key, "a");
    plain.insert(key, 1);
    notify_widget_released(key);
    EXPECT_FALSE(plain.contains(key));
    EXPECT_EQ(hooked, (std::vector<std::string> { "a" }));
    notify_widget_released(key); // a widget no registry holds: nothing
    EXPECT_EQ(hooked.size(), 1u);
    g_object_unref(key);
}

// Counts the values alive, so a test sees when the registry or the widget let one go.
struct RegistryProbe {
    std::shared_ptr<int> alive;
    explicit RegistryProbe(std::shared_ptr<int> counter = std::make_shared<int>(0))
        : alive(std::move(counter))
    {
        ++*alive;
    }
    RegistryProbe(const RegistryProbe& other)
        : RegistryProbe(other.alive)
    { }
    RegistryProbe& operator=(const RegistryProbe&) = default;
    ~RegistryProbe() { --*alive; }
};

TEST(Registry, ValuesGoWithTheirWidgetOrWithTheRegistry)
{
    auto alive = std::make_shared<int>(0);
    GObject* finalised = new_registry_key();
    GObject* outliving = new_registry_key();
    GObject* replaced = new_registry_key();
    {
        std::vector<RegistryProbe> hooked;
        WidgetRegistry<RegistryProbe> registry([&](RegistryProbe value) { hooked.push_back(value); });
        registry.insert(finalised, RegistryProbe(alive));
        registry.insert(outliving, RegistryProbe(alive));
        registry.insert(replaced, RegistryProbe(alive));
        registry.insert(replaced, RegistryProbe(alive)); // the first value goes, the key stays once
        EXPECT_EQ(*alive, 3);
        EXPECT_EQ(registry.size(), 3u);

        // A widget finalised without being released takes its value along, and leaves the walks.
        g_object_unref(finalised);
        EXPECT_EQ(*alive, 2);
        EXPECT_EQ(registry.size(), 2u);
        std::vector<WidgetKey> walked;
        for (auto& [key, value] : registry.entries())
            walked.push_back(key);
        std::sort(walked.begin(), walked.end());
        std::vector<WidgetKey> expected { outliving, replaced };
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(walked, expected);

        int counted = 0;
        registry.update(replaced, [&](RegistryProbe& value) { counted = *value.alive; });
        EXPECT_EQ(counted, 2);
        EXPECT_TRUE(hooked.empty()); // finalisation is not a release
    }
    // The registry's end drops what living widgets still carried; a later registry sees none of it.
    EXPECT_EQ(*alive, 0);
    WidgetRegistry<RegistryProbe> next;
    EXPECT_FALSE(next.contains(outliving));
    g_object_unref(outliving);
    g_object_unref(replaced);
}

// The interface thread's loop watch: descriptors and timers reported from the default main context, on its thread only
// and never inside the call that set them up; a replaced or ended watch and a cancelled timer stay silent.
TEST(Posting, TheLoopWatchReportsDescriptorsAndTimersFromTheMainLoop)
{
    install_loop_watch();
    auto watch = qel::thread_loop_watch();
    ASSERT_TRUE(watch);
    std::shared_ptr<qel::LoopWatch> elsewhere;
    std::thread([&] { elsewhere = qel::thread_loop_watch(); }).join();
    EXPECT_FALSE(elsewhere) << "the watch is the installing thread's";

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> seen;
    auto record = [&](std::string name) {
        return qel::SharedFn<void(qel::FdEvents)>(
            [&seen, name](qel::FdEvents events) { seen.push_back(fmt::format("{} {}", name, int(events))); });
    };
    watch->watch_fd(fds[0], qel::FdEvents::Read, record("old"));
    watch->watch_fd(fds[0], qel::FdEvents::Read, record("read"));
    watch->watch_fd(fds[1], qel::FdEvents::Write, record("write"));
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(spin_until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, (std::vector<std::string> { "write 2" })) << "the pipe is writable, not readable";
    watch->unwatch_fd(fds[1]);
    seen.clear();
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ASSERT_TRUE(spin_until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front(), "read 1") << "the replaced callback is not called";
    watch->unwatch_fd(fds[0]);
    seen.clear();
    drain();
    EXPECT_TRUE(seen.empty()) << "an ended watch is silent, though the byte is still unread";

    // A callback may end its own watch.
    watch->watch_fd(fds[0], qel::FdEvents::Read, qel::SharedFn<void(qel::FdEvents)>([&](qel::FdEvents) {
        seen.push_back("once");
        watch->unwatch_fd(fds[0]);
    }));
    ASSERT_TRUE(spin_until([&] { return !seen.empty(); }));
    drain();
    EXPECT_EQ(seen, (std::vector<std::string> { "once" }));
    close(fds[0]);
    close(fds[1]);

    std::vector<int> fired;
    uint64_t first = watch->start_timer(0, [&] { fired.push_back(1); });
    uint64_t cancelled = watch->start_timer(0, [&] { fired.push_back(2); });
    watch->start_timer(20, [&] { fired.push_back(3); });
    EXPECT_NE(first, cancelled);
    watch->cancel_timer(cancelled);
    EXPECT_TRUE(fired.empty());
    ASSERT_TRUE(spin_until([&] { return fired.size() == 2; }));
    EXPECT_EQ(fired, (std::vector<int> { 1, 3 }));
    watch->cancel_timer(first); // fired already: ignored

    std::thread::id ran_on;
    std::thread([&] { watch->post([&] { ran_on = std::this_thread::get_id(); }); }).join();
    ASSERT_TRUE(spin_until([&] { return ran_on != std::thread::id(); }));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// The watch reads the clock for its timers once per turn, before the descriptors' callbacks run: a timer one of them
// starts without delay must still fire in that turn, not after another poll.
TEST(Posting, ATimerStartedByADescriptorCallbackFiresInItsTurn)
{
    install_loop_watch();
    auto watch = qel::thread_loop_watch();
    ASSERT_TRUE(watch);
    drain();
    // Far ahead, so that the turn reads the clock before the callbacks.
    uint64_t far = watch->start_timer(60'000, [] {});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    bool called = false;
    bool fired = false;
    watch->watch_fd(fds[0], qel::FdEvents::Read, qel::SharedFn<void(qel::FdEvents)>([&](qel::FdEvents) {
        called = true;
        watch->unwatch_fd(fds[0]);
        watch->start_timer(0, [&] { fired = true; });
    }));
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    while (!called)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(fired);
    watch->cancel_timer(far);
    close(fds[0]);
    close(fds[1]);
}

// A task posted from a watch's callback runs in the turn that called it, not a turn later, unless an earlier post still
// waits: posts keep their order. What such a task posts runs in a later turn, so a task that keeps posting cannot hold
// the loop.
TEST(Posting, APostFromALoopWatchCallbackRunsInItsTurnBehindEarlierPosts)
{
    install_loop_watch();
    auto watch = qel::thread_loop_watch();
    ASSERT_TRUE(watch);
    drain();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    std::vector<std::string> order;
    bool called = false;
    auto post_from_callback = [&](std::string name) {
        return qel::SharedFn<void(qel::FdEvents)>([&, name](qel::FdEvents) {
            called = true;
            watch->unwatch_fd(fds[0]);
            post_idle([&, name] {
                order.push_back(name);
                post_idle([&] { order.push_back("chained"); });
            });
        });
    };

    watch->watch_fd(fds[0], qel::FdEvents::Read, post_from_callback("posted"));
    while (!called)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(order, (std::vector<std::string> { "posted" })) << "the task runs in the callback's turn, alone";
    drain();
    EXPECT_EQ(order, (std::vector<std::string> { "posted", "chained" }));

    order.clear();
    called = false;
    post_idle([&] { order.push_back("earlier"); });
    watch->watch_fd(fds[0], qel::FdEvents::Read, post_from_callback("posted"));
    while (!called)
        g_main_context_iteration(nullptr, TRUE);
    drain();
    EXPECT_EQ(order, (std::vector<std::string> { "earlier", "posted", "chained" }));
    close(fds[0]);
    close(fds[1]);
}

// An ended watch stays in the poll set asking for nothing, so that watching the descriptor again changes no poll set;
// once it is closed it must leave, or it would report itself as invalid at every turn and the loop would never rest.
TEST(Posting, AnEndedWatchOnAClosedDescriptorLetsTheLoopRest)
{
    install_loop_watch();
    auto watch = qel::thread_loop_watch();
    ASSERT_TRUE(watch);
    std::vector<std::array<int, 2>> pipes(20);
    int calls = 0;
    for (auto& ends : pipes) {
        ASSERT_EQ(pipe(ends.data()), 0);
        watch->watch_fd(
            ends[0], qel::FdEvents::Read, qel::SharedFn<void(qel::FdEvents)>([&](qel::FdEvents) { ++calls; }));
        watch->unwatch_fd(ends[0]);
        ASSERT_EQ(write(ends[1], "x", 1), 1);
    }
    int turns = 0;
    while (turns < 100 && g_main_context_iteration(nullptr, FALSE))
        ++turns;
    EXPECT_EQ(calls, 0) << "an ended watch is silent";
    for (auto& ends : pipes) {
        close(ends[0]);
        close(ends[1]);
    }
    turns = 0;
    while (turns < 100 && g_main_context_iteration(nullptr, FALSE))
        ++turns;
    EXPECT_LT(turns, 100) << "closed descriptors keep the loop busy";
    EXPECT_EQ(calls, 0);
}

} // namespace
