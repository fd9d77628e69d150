// The undo history of one thread: change records grouped into named entries, with snapshots that a failed database
// write restores. A journal belongs to the thread that created it and is shared there without locks.
#pragma once

#include "qel_model/change_record.hpp"
#include "qel_model/model_key.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_base/shared_fn.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_model {

// A reactive value the journal publishes. The reactive layer backs it with a signal; an equal value must change
// nothing and wake nobody.
template<typename T> class ReactiveCell {
public:
    virtual ~ReactiveCell() = default;
    virtual T get() const = 0;
    virtual void set_if_changed(T value) = 0;
};

// A cell with no reactive runtime behind it, for journals made before one exists.
template<typename T> class PlainCell final : public ReactiveCell<T> {
public:
    explicit PlainCell(T value = {})
        : m_value(std::move(value))
    { }
    T get() const override { return m_value; }
    void set_if_changed(T value) override { m_value = std::move(value); }

private:
    T m_value;
};

struct JournalSignals {
    std::shared_ptr<ReactiveCell<bool>> can_undo;
    std::shared_ptr<ReactiveCell<bool>> can_redo;
    std::shared_ptr<ReactiveCell<std::string>> undo_title;
    std::shared_ptr<ReactiveCell<std::string>> redo_title;
};

struct JournalEntry {
    std::vector<ChangeRecord> records;
    StaticText entry_label;
    SharedValue context;
};

struct JournalSnapshot {
    std::deque<JournalEntry> undo_entries;
    std::vector<JournalEntry> redo_entries;
    std::vector<ChangeRecord> pending;
};

// A store's change appliers, each bound to a copy of the store handle (registered by the store's attach).
struct StoreAppliers {
    qel::SharedFn<bool(ModelKey, std::string_view, const SharedValue&)> set_field;
    qel::SharedFn<bool(ModelKey, const SharedValue&, std::optional<std::uint64_t>)> write_record;
    qel::SharedFn<bool(ModelKey)> remove_record;
    qel::SharedFn<bool(ModelKey, std::uint64_t)> move_record;
};

using TitleFormat = qel::SharedFn<std::string(StaticText)>;

struct ContextHooks {
    // Called once per committed entry; its result becomes the entry's context.
    qel::SharedFn<SharedValue()> capture;
};

class ChangeJournal;

// Holds one open change; releasing it ends the change, also when its holder unwinds.
class ChangeGuard {
public:
    ChangeGuard(ChangeGuard&&) noexcept = default;
    ChangeGuard& operator=(ChangeGuard&&) = delete;
    ~ChangeGuard() { end(); }
    void end();

private:
    friend class ChangeJournal;
    explicit ChangeGuard(std::shared_ptr<ChangeJournal> journal)
        : m_journal(std::move(journal))
    { }
    std::shared_ptr<ChangeJournal> m_journal;
};

class ChangeJournal : public std::enable_shared_from_this<ChangeJournal> {
public:
    struct Options {
        std::uint64_t limit { 100 };
        TitleFormat title_format; // null: the entry label itself
        std::optional<ContextHooks> context_hooks;
        JournalSignals signals; // null cells are made plain
    };

    // Registers the journal as a change listener of the calling thread (feeding `pending`) and turns value capture
    // on for the thread; the journal's destruction undoes both.
    static std::shared_ptr<ChangeJournal> create(Options options);
    ~ChangeJournal();
    ChangeJournal(const ChangeJournal&) = delete;
    ChangeJournal& operator=(const ChangeJournal&) = delete;

    // Opens a change. At depth 0 whatever is pending is first committed as an entry of its own; a label given
    // while a change is open is ignored.
    ChangeGuard begin_change(StaticText label);
    void commit_change();
    JournalSnapshot store_snapshot() const;
    void restore_snapshot(JournalSnapshot snapshot);
    void refresh_journal_signals();

    // Replaces (and releases) any set registered under the same store id.
    void register_appliers(std::uint64_t store_id, StoreAppliers appliers);
    std::optional<StoreAppliers> appliers(std::uint64_t store_id) const;
    std::size_t applier_count() const;

    const JournalSignals& signals() const { return m_signals; }
    std::uint64_t limit() const { return m_limit; }
    std::uint64_t depth() const { return m_depth; }
    std::optional<StaticText> open_change_label() const { return m_open_change_label; }

private:
    struct Private { };

public:
    ChangeJournal(Private, Options options);

private:
    friend class ChangeGuard;
    void end_change();
    void record(const ChangeRecord& record);

    JournalSignals m_signals;
    std::uint64_t m_limit;
    qel::BorrowCell<std::deque<JournalEntry>> m_undo_entries;
    qel::BorrowCell<std::vector<JournalEntry>> m_redo_entries;
    qel::BorrowCell<std::vector<ChangeRecord>> m_pending;
    std::optional<StaticText> m_open_change_label;
    std::uint64_t m_depth { 0 };
    qel::BorrowCell<std::map<std::uint64_t, StoreAppliers>> m_appliers;
    qel::BorrowCell<TitleFormat> m_title_format;
    std::optional<std::uint64_t> m_listener_id;
    qel::BorrowCell<std::optional<ContextHooks>> m_context_hooks;
};

} // namespace qel_model
