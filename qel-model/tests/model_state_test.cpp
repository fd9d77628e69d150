/*
 * Checks the per-thread state through which model changes travel. Nodes form a tree below a root,
 * and an address is a parent node plus a key, so something can be observed before it has a node of
 * its own. Announcing a change wakes the subscribers of its address and of the addresses above it,
 * then hands a change record to the listeners and to the collector, unless recording is paused.
 * The recording notifier gathers the woken nodes in t_woken, which tests clear between steps.
 */
#include "test_support.hpp"

#include <array>

using namespace qel_model;
using namespace qel_model::testing;

namespace {

class ModelState : public ::testing::Test {
protected:
    // Must be in place before a test notifies, since the tests read the woken nodes from t_woken.
    void SetUp() override { install_recording_notifier(); }
};

TEST_F(ModelState, NodesOfAFreshThread)
{
    on_fresh_thread([] {
        EXPECT_TRUE(model_entry_alive(ModelNodeKey::root()));
        // On a fresh thread only the root exists; this key becomes valid with the first node made
        // below.
        EXPECT_FALSE(model_entry_alive({ 1, 0 }));
        ModelNodeKey store = model_node_get_or_create(ModelNodeKey::root(), 7);
        EXPECT_EQ(store, (ModelNodeKey { 1, 0 }));
        ModelNodeKey record = model_node_get_or_create(store, 42);
        EXPECT_EQ(record, (ModelNodeKey { 2, 0 }));
        // Asking again for the same parent and key returns the existing node instead of making
        // another.
        EXPECT_EQ(model_node_get_or_create(store, 42), record);
        EXPECT_EQ(model_node_lookup(store, 42), record);
        EXPECT_FALSE(model_node_lookup(store, 43));

        // The record node has no field node yet; the store node has one child, counted once.
        EXPECT_FALSE(model_node_in_use(store, 42));
        EXPECT_TRUE(model_node_in_use(ModelNodeKey::root(), 7));
        // A field's key is the hash of its name, cast because keys are signed.
        model_node_get_or_create(record, std::int64_t(qel::field_hash("title")));
        EXPECT_TRUE(model_node_in_use(store, 42));
        // An address without a node is simply not in use.
        EXPECT_FALSE(model_node_in_use(store, 99));
    });
}

TEST_F(ModelState, NotificationReachesEveryAddressAboveInnermostFirst)
{
    on_fresh_thread([] {
        t_woken.clear();
        ModelNodeKey store = model_node_get_or_create(ModelNodeKey::root(), 5);
        ModelNodeKey record = model_node_get_or_create(store, 42);
        std::int64_t title = std::int64_t(qel::field_hash("title"));
        ReactiveNodeKey store_node { 1, 10 }, record_node { 1, 11 }, field_node { 1, 12 }, other_node { 1, 13 };
        // The store's own address lies under the root, the record's under the store node and the
        // field's under the record node.
        add_address_subscriber({ ModelNodeKey::root(), 5 }, store_node);
        add_address_subscriber({ store, 42 }, record_node);
        add_address_subscriber({ record, title }, field_node);
        add_address_subscriber({ store, 43 }, other_node);
        EXPECT_TRUE(address_has_subscriber({ store, 42 }));
        EXPECT_FALSE(address_has_subscriber({ store, -1 }));

        notify_change_subscribers({ record, title });
        // The walk goes from the field up to the store. Record 43 is a sibling and not on that
        // way, so other_node is not woken.
        EXPECT_EQ(t_woken, (std::vector<ReactiveNodeKey> { field_node, record_node, store_node }));
        t_woken.clear();
        notify_change_subscribers({ store, 42 });
        EXPECT_EQ(t_woken, (std::vector<ReactiveNodeKey> { record_node, store_node }));
        t_woken.clear();
        // Nobody subscribed to key -1, yet the walk still goes up and wakes the store's
        // subscriber.
        notify_change_subscribers({ store, -1 });
        EXPECT_EQ(t_woken, (std::vector<ReactiveNodeKey> { store_node }));
    });
}

// Two layers observing one record each subscribe their own node; each withdraws only its own subscription.
TEST_F(ModelState, AnAddressTakesSeveralSubscribersEachWithdrawnByItsOwnNode)
{
    on_fresh_thread([] {
        t_woken.clear();
        ModelNodeKey store = model_node_get_or_create(ModelNodeKey::root(), 6);
        ReactiveNodeKey view { 1, 40 }, worker { 1, 41 }, stranger { 1, 42 };
        add_address_subscriber({ store, 7 }, view);
        add_address_subscriber({ store, 7 }, worker);
        add_address_subscriber({ store, 7 }, view); // subscribed once
        notify_change_subscribers({ store, 7 });
        // Subscribers of one address are woken in the order they subscribed, and the repeated one
        // only once.
        EXPECT_EQ(t_woken, (std::vector<ReactiveNodeKey> { view, worker }));

        t_woken.clear();
        // Withdrawing a node that never subscribed leaves the others in place.
        remove_address_subscriber({ store, 7 }, stranger);
        remove_address_subscriber({ store, 7 }, view);
        EXPECT_TRUE(address_has_subscriber({ store, 7 }));
        notify_change_subscribers({ store, 7 });
        EXPECT_EQ(t_woken, (std::vector<ReactiveNodeKey> { worker }));

        t_woken.clear();
        remove_address_subscriber({ store, 7 }, worker);
        EXPECT_FALSE(address_has_subscriber({ store, 7 }));
        notify_change_subscribers({ store, 7 });
        EXPECT_TRUE(t_woken.empty());
    });
}

TEST_F(ModelState, PathAnnouncementResolvesAsFarAsNodesExist)
{
    on_fresh_thread([] {
        t_woken.clear();
        // Only the store gets a node; record 42 is deliberately left without one.
        ModelNodeKey store = model_node_get_or_create(ModelNodeKey::root(), 9);
        ReactiveNodeKey store_node { 1, 20 }, record_node { 1, 21 };
        add_address_subscriber({ ModelNodeKey::root(), 9 }, store_node);
        add_address_subscriber({ store, 42 }, record_node);
        // Must exist before the announcement, because a record goes only to listeners present at
        // that time.
        ListenerRecorder recorder;

        // Store id, record key and field hash, from the outside in.
        std::array<std::int64_t, 3> path { 9, 42, std::int64_t(qel::field_hash("visits")) };
        announce_path_change(path, "visits", ChangeKind::FieldSet);
        // The record node was never made: the record's address and the store's are notified.
        EXPECT_EQ(t_woken, (std::vector<ReactiveNodeKey> { record_node, store_node }));
        ASSERT_EQ(recorder.records.size(), 1u);
        EXPECT_EQ(recorder.records[0].path, (std::vector<std::int64_t>(path.begin(), path.end())));
        EXPECT_EQ(recorder.records[0].label, StaticText("visits"));
        EXPECT_EQ(recorder.records[0].kind, ChangeKind::FieldSet);
        // This form of announcement passes no value, so the record carries none.
        EXPECT_FALSE(recorder.records[0].first);

        t_woken.clear();
        // An empty path names nothing, so it neither wakes a node nor reaches a listener.
        announce_path_change({}, "nothing", ChangeKind::FieldSet);
        EXPECT_TRUE(t_woken.empty());
        EXPECT_EQ(recorder.records.size(), 1u);
    });
}

TEST_F(ModelState, ListenersInRegistrationOrderAndCopiedForEachDispatch)
{
    on_fresh_thread([] {
        std::vector<std::string> calls;
        std::uint64_t late = 0;
        std::uint64_t first = add_listener([&](const ChangeRecord&) {
            calls.push_back("first");
            // A listener's id is nonzero, so this adds the extra listener on the first dispatch
            // only.
            if (!late)
                late = add_listener([&](const ChangeRecord&) { calls.push_back("late"); });
        });
        add_listener([&](const ChangeRecord&) { calls.push_back("second"); });
        EXPECT_TRUE(listeners_present());

        // Each dispatch works on a copy of the list, so the listener added during this one is
        // first called by the next.
        dispatch_to_listeners(ChangeRecord {});
        EXPECT_EQ(calls, (std::vector<std::string> { "first", "second" }));
        calls.clear();
        dispatch_to_listeners(ChangeRecord {});
        EXPECT_EQ(calls, (std::vector<std::string> { "first", "second", "late" }));

        calls.clear();
        // An id that was never given out is ignored.
        remove_listener(12345);
        remove_listener(first);
        dispatch_to_listeners(ChangeRecord {});
        EXPECT_EQ(calls, (std::vector<std::string> { "second", "late" }));
    });
}

TEST_F(ModelState, AnnouncingStepsBuildRecordsOnlyForListenersOrCollector)
{
    on_fresh_thread([] {
        t_woken.clear();
        ModelNodeKey store = model_node_get_or_create(ModelNodeKey::root(), 3);
        add_address_subscriber({ store, 1 }, { 1, 30 });
        std::array<std::int64_t, 2> path { 3, 1 };

        // Nobody listens: only the notification.
        announce_change(path, { store, 1 }, ChangeKind::Inserted, "create");
        EXPECT_EQ(t_woken.size(), 1u);

        // From here on a collector is installed, so announcements build records as well as notify.
        install_change_collector();
        std::vector<std::string> order;
        ListenerRecorder recorder;
        add_listener([&](const ChangeRecord&) {
            order.push_back("listener");
            // Taking the collector also removes it, so a new one must be installed for the record
            // that is still on its way; without it, the take after the announcement would find
            // none.
            EXPECT_EQ(take_change_collector()->size(), 0u); // the collector gets the record after the listeners
            install_change_collector();
        });
        announce_change(path, { store, 1 }, ChangeKind::Removed, "delete", make_shared_value<int>(1));
        auto collected = take_change_collector();
        ASSERT_TRUE(collected);
        // The replacement collector received the record, which shows that it is looked up after
        // the listeners have run.
        ASSERT_EQ(collected->size(), 1u);
        EXPECT_EQ((*collected)[0].label, StaticText("delete"));
        EXPECT_EQ(value_of<int>((*collected)[0].first), 1);
        EXPECT_EQ(recorder.records.size(), 1u);
        EXPECT_EQ(t_woken.size(), 2u);

        // Paused: notification only.
        set_change_recording_paused(true);
        announce_change(path, { store, 1 }, ChangeKind::Removed, "delete");
        set_change_recording_paused(false);
        // The pause held back the record but not the wake: still one record, now three woken
        // nodes.
        EXPECT_EQ(recorder.records.size(), 1u);
        EXPECT_EQ(t_woken.size(), 3u);
    });
}

TEST_F(ModelState, ChangeOriginIsRestoredAlsoOnUnwinding)
{
    on_fresh_thread([] {
        EXPECT_FALSE(change_origin());
        with_change_origin("worker-read", [] {
            EXPECT_EQ(change_origin(), StaticText("worker-read"));
            // The panic passes through to the caller, and the inner origin is undone on the way:
            // the value goes back to "worker-read", not to none.
            EXPECT_THROW(with_change_origin("database", [] { qel::panic("job failed"); }), qel::Panic);
            EXPECT_EQ(change_origin(), StaticText("worker-read"));
        });
        EXPECT_FALSE(change_origin());
    });
}

TEST_F(ModelState, CaptureFlag)
{
    on_fresh_thread([] {
        EXPECT_FALSE(model_state_flag());
        raise_capture_count();
        EXPECT_TRUE(model_state_flag());
        lower_capture_count();
        // If the count could fall to -1, the next raise would only bring it to 0 and the flag
        // would stay down.
        lower_capture_count(); // never below zero
        EXPECT_FALSE(model_state_flag());
        raise_capture_count();
        EXPECT_TRUE(model_state_flag());
        lower_capture_count();
        // The count is back at zero here, so forcing alone keeps the flag up.
        set_capture_forced(true);
        EXPECT_TRUE(model_state_flag());
    });
}

} // namespace
