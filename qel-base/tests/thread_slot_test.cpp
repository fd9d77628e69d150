/*
 * Takes a lazily created per-thread value through NotCreated, Alive and Destroyed, and checks that
 * the last state is final. The first test drives one local slot through them in order, so its
 * expectations depend on the calls before them. The second looks at the slot from inside the
 * value's destructor, and the third uses one thread_local slot from two threads.
 */
#include "qel_base/thread_slot.hpp"

#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

struct State {
    int value { 0 };
};

TEST(ThreadSlot, CreatedOnFirstUseAndNeverResurrected)
{
    qel::ThreadSlot<State> slot;
    EXPECT_EQ(slot.state(), qel::SlotState::NotCreated);
    EXPECT_EQ(slot.get(), nullptr);

    int made = 0;
    State* state = slot.get_or_init([&] {
        ++made;
        return State { 7 };
    });
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->value, 7);
    EXPECT_EQ(slot.state(), qel::SlotState::Alive);
    // The slot is alive, so this factory must not run: the same pointer comes back and made stays
    // 1.
    EXPECT_EQ(slot.get_or_init([&] {
        ++made;
        return State { 8 };
    }),
        state);
    EXPECT_EQ(made, 1);

    slot.destroy();
    EXPECT_EQ(slot.state(), qel::SlotState::Destroyed);
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_EQ(slot.get_or_init(), nullptr);
    try {
        slot.expect("qel test state");
        ADD_FAILURE() << "no panic after destruction";
    } catch (const qel::Panic& panic) {
        EXPECT_EQ(panic.text(), "qel test state: accessed after this thread's state was destroyed");
    }
    slot.destroy(); // idempotent
    EXPECT_EQ(slot.state(), qel::SlotState::Destroyed);
}

// Records what its owner's slot looked like while it was being destroyed.
struct Probe {
    qel::ThreadSlot<Probe>* slot;
    qel::SlotState* seen_state;
    bool* seen_null;
    ~Probe()
    {
        *seen_state = slot->state();
        *seen_null = slot->get() == nullptr;
    }
};

TEST(ThreadSlot, StateReadsDestroyedWhileTheValueIsTornDown)
{
    qel::ThreadSlot<Probe> slot;
    qel::SlotState seen = qel::SlotState::NotCreated;
    bool seen_null = false;
    slot.get_or_init([&] { return Probe { &slot, &seen, &seen_null }; });
    seen = qel::SlotState::NotCreated; // the temporary's destructor ran during creation
    // The two flags are declared after the slot and so die before it; destroying the value here
    // keeps its destructor's writes within their lifetimes.
    slot.destroy();
    EXPECT_EQ(seen, qel::SlotState::Destroyed);
    EXPECT_TRUE(seen_null);
}

thread_local qel::ThreadSlot<std::string> t_name;

TEST(ThreadSlot, EachThreadHasItsOwnState)
{
    *t_name.get_or_init([] { return std::string("main"); }) += "!";
    std::string other;
    std::thread worker([&] {
        other = *t_name.get_or_init([] { return std::string("worker"); });
        // Ends only the worker's instance, after its text was copied out; the main thread's stays
        // Alive.
        t_name.destroy();
    });
    worker.join();
    EXPECT_EQ(other, "worker");
    EXPECT_EQ(*t_name.get(), "main!");
    EXPECT_EQ(t_name.state(), qel::SlotState::Alive);
}

} // namespace
