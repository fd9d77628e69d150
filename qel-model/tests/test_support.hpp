#pragma once

#include "qel_model/model.hpp"

#include "qel_base_testing/fresh_thread.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace qel_model::testing {

// The field hash of "title", the field most tests watch.
inline constexpr std::int64_t title_hash = std::int64_t(0x9bbe176c0c1b6029ull);

// Reactive nodes woken on this thread, in order.
inline thread_local std::vector<ReactiveNodeKey> t_woken;

inline void record_woken(ReactiveNodeKey node)
{
    t_woken.push_back(node);
}

// The process-wide notifier is set once; every test binary installs this recorder.
inline void install_recording_notifier()
{
    static bool installed = install_notify_node_changed(&record_woken);
    (void)installed;
}

// Model state is per thread: run a body on a new thread to start from a fresh one.
template<typename F> void on_fresh_thread(F&& body)
{
    if (auto failure = qel::testing::on_fresh_thread(std::forward<F>(body)))
        ADD_FAILURE() << "escaped failure: " << *failure;
}

// Every change record dispatched on this thread while it lives.
class ListenerRecorder {
public:
    ListenerRecorder()
        : m_id(add_listener([this](const ChangeRecord& record) { records.push_back(record); }))
    { }
    ~ListenerRecorder() { remove_listener(m_id); }
    std::vector<ChangeRecord> records;

private:
    std::uint64_t m_id;
};

inline HistoryRecord history(std::int64_t id, std::string url, std::string title = {}, std::int64_t visits = 0)
{
    HistoryRecord record;
    record.id = RecordId { id };
    record.url = std::move(url);
    record.title = std::move(title);
    record.visits = visits;
    return record;
}

inline BookmarkRecord bookmark(std::int64_t id, std::string url, std::int64_t position = 0)
{
    BookmarkRecord record;
    record.id = RecordId { id };
    record.url = std::move(url);
    record.position = position;
    return record;
}

inline ModelKey key(std::int64_t id)
{
    return ModelKey { id };
}

template<typename R> std::vector<std::int64_t> ids_of(const StoreHandle<R>& store)
{
    std::vector<std::int64_t> ids;
    for (ModelKey each : store.keys())
        ids.push_back(each.id);
    return ids;
}

// Every key finds its own record through the key index.
template<typename R> void expect_index_consistent(const StoreHandle<R>& store)
{
    for (ModelKey each : store.keys()) {
        auto record = store.get(each);
        ASSERT_TRUE(record) << each.id;
        EXPECT_EQ(record->id.value, each.id);
    }
}

template<typename T> T value_of(const SharedValue& value)
{
    auto* held = shared_value_as<T>(value);
    if (!held)
        qel::panic("test: value missing or of another type");
    return *held;
}

inline std::string panic_text(auto&& body)
{
    try {
        body();
    } catch (const qel::Panic& panic) {
        return panic.text();
    }
    return "(no panic)";
}

} // namespace qel_model::testing
