/*
 * Gathers change records into labelled undo entries. The listener registered by `create` appends
 * each record to a pending list, and the outermost pair of `begin_change` and `end_change` decides
 * where that list is cut into an entry. A new entry goes to the back of the undo list, empties the
 * redo list and refreshes the four signals from the backs of both lists. Lists are borrowed only
 * briefly, so that hooks and signals run with none of them borrowed.
 */
#include "qel_model/change_journal.hpp"

#include "qel_model/model_state.hpp"

namespace qel_model {

void ChangeGuard::end()
{
    // Moving the pointer out first makes a second `end` do nothing, and the local keeps the
    // journal alive until `end_change` returns.
    if (auto journal = std::move(m_journal))
        journal->end_change();
}

std::shared_ptr<ChangeJournal> ChangeJournal::create(Options options)
{
    auto journal = std::make_shared<ChangeJournal>(Private {}, std::move(options));
    // The listener holds the journal weakly. A strong pointer would keep it alive from the
    // listener list, and the destructor that removes the listener would never run.
    std::weak_ptr<ChangeJournal> weak = journal;
    journal->m_listener_id = add_listener([weak](const ChangeRecord& record) {
        if (auto strong = weak.lock())
            strong->record(record);
    });
    raise_capture_count();
    return journal;
}

ChangeJournal::ChangeJournal(Private, Options options)
    : m_signals(std::move(options.signals))
    , m_limit(options.limit)
    , m_title_format(options.title_format ? std::move(options.title_format)
                                          : TitleFormat([](StaticText label) { return std::string(label.view()); }))
    , m_context_hooks(std::move(options.context_hooks))
{
    // Cells the caller did not supply are created here, so `refresh_journal_signals` can write all
    // four without testing for null.
    if (!m_signals.can_undo)
        m_signals.can_undo = std::make_shared<PlainCell<bool>>(false);
    if (!m_signals.can_redo)
        m_signals.can_redo = std::make_shared<PlainCell<bool>>(false);
    if (!m_signals.undo_title)
        m_signals.undo_title = std::make_shared<PlainCell<std::string>>();
    if (!m_signals.redo_title)
        m_signals.redo_title = std::make_shared<PlainCell<std::string>>();
}

ChangeJournal::~ChangeJournal()
{
    // The listener list and the capture count belong to a thread, so the journal must be destroyed
    // on the thread that created it.
    if (m_listener_id) {
        remove_listener(*m_listener_id);
        lower_capture_count();
    }
}

void ChangeJournal::record(const ChangeRecord& record)
{
    m_pending.borrow_mut()->push_back(record);
}

ChangeGuard ChangeJournal::begin_change(StaticText label)
{
    // Records that arrived outside any change are committed first, as an entry of their own. A
    // nested call only raises the depth: with "A" opened and then "B" inside it, the result is one
    // entry labelled "A".
    if (m_depth == 0) {
        commit_change();
        m_open_change_label = label;
    }
    ++m_depth;
    return ChangeGuard(shared_from_this());
}

void ChangeJournal::end_change()
{
    if (m_depth == 0)
        return;
    if (--m_depth == 0) {
        commit_change();
        // `commit_change` leaves the label in place when there were no records, so it is cleared
        // here; otherwise it would name a later, unrelated entry.
        m_open_change_label.reset();
    }
}

void ChangeJournal::commit_change()
{
    std::vector<ChangeRecord> records = std::move(*m_pending.borrow_mut());
    m_pending.borrow_mut()->clear();
    // A change without records returns before the redo list is touched, so it does not cost the
    // user their redo steps.
    if (records.empty())
        return;
    JournalEntry entry;
    entry.entry_label = m_open_change_label ? *std::exchange(m_open_change_label, std::nullopt) : records.front().label;
    entry.records = std::move(records);
    // The capture function is copied out and called after the borrow of the hooks has ended.
    qel::SharedFn<SharedValue()> capture;
    if (auto hooks = m_context_hooks.borrow(); *hooks)
        capture = (*hooks)->capture;
    if (capture)
        entry.context = capture();
    // Holds the entries pushed out by the limit until the undo list is no longer borrowed. With a
    // limit of 2 the third entry drops the oldest; with 0 even the new one is dropped.
    std::deque<JournalEntry> dropped;
    {
        auto undo = m_undo_entries.borrow_mut();
        undo->push_back(std::move(entry));
        while (undo->size() > m_limit) {
            dropped.push_back(std::move(undo->front()));
            undo->pop_front();
        }
    }
    std::vector<JournalEntry> redo = std::move(*m_redo_entries.borrow_mut());
    m_redo_entries.borrow_mut()->clear();
    refresh_journal_signals();
}

void ChangeJournal::refresh_journal_signals()
{
    TitleFormat format = *m_title_format.borrow();
    bool can_undo;
    std::optional<StaticText> undo_label;
    {
        auto undo = m_undo_entries.borrow();
        can_undo = !undo->empty();
        if (can_undo)
            undo_label = undo->back().entry_label;
    }
    m_signals.can_undo->set_if_changed(can_undo);
    m_signals.undo_title->set_if_changed(undo_label ? format(*undo_label) : std::string());
    bool can_redo;
    std::optional<StaticText> redo_label;
    {
        auto redo = m_redo_entries.borrow();
        can_redo = !redo->empty();
        if (can_redo)
            redo_label = redo->back().entry_label;
    }
    m_signals.can_redo->set_if_changed(can_redo);
    m_signals.redo_title->set_if_changed(redo_label ? format(*redo_label) : std::string());
}

JournalSnapshot ChangeJournal::store_snapshot() const
{
    // The depth and the label of an open change are not part of the snapshot.
    auto undo = m_undo_entries.borrow();
    auto redo = m_redo_entries.borrow();
    auto pending = m_pending.borrow();
    return JournalSnapshot { *undo, *redo, *pending };
}

void ChangeJournal::restore_snapshot(JournalSnapshot snapshot)
{
    // The replaced lists are released after their borrows end.
    auto old_undo = std::exchange(*m_undo_entries.borrow_mut(), std::move(snapshot.undo_entries));
    auto old_redo = std::exchange(*m_redo_entries.borrow_mut(), std::move(snapshot.redo_entries));
    auto old_pending = std::exchange(*m_pending.borrow_mut(), std::move(snapshot.pending));
    refresh_journal_signals();
}

void ChangeJournal::register_appliers(std::uint64_t store_id, StoreAppliers appliers)
{
    // Declared before the borrow so that it is destroyed after it: replaced appliers are released
    // once the map is free again.
    StoreAppliers replaced;
    auto map = m_appliers.borrow_mut();
    auto [it, inserted] = map->try_emplace(store_id, appliers);
    if (!inserted)
        replaced = std::exchange(it->second, std::move(appliers));
}

// Answers a copy, so the caller can run the appliers without holding the map borrowed.
std::optional<StoreAppliers> ChangeJournal::appliers(std::uint64_t store_id) const
{
    auto map = m_appliers.borrow();
    if (auto found = map->find(store_id); found != map->end())
        return found->second;
    return std::nullopt;
}

std::size_t ChangeJournal::applier_count() const
{
    return m_appliers.borrow()->size();
}

} // namespace qel_model
