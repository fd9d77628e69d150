/*
 * Checks how store writes turn into undo entries. A write announces a change record, the journal
 * holds it as pending or gathers it under the open change, and closing the outermost change
 * commits one entry and updates the four undo and redo cells. Tests read the result through
 * snapshots and through the cells, and restore snapshots to put the journal back. Each body goes
 * through on_fresh_thread, since listeners, the capture flag and the open change must not carry
 * over from another test.
 */
#include "test_support.hpp"

using namespace qel_model;
using namespace qel_model::testing;

namespace {

// Counts every write the journal makes, equal or not, so that "not written" is observable.
template<typename T> class CountingCell final : public ReactiveCell<T> {
public:
    T get() const override { return m_value; }
    void set_if_changed(T value) override
    {
        ++writes;
        m_value = std::move(value);
    }
    int writes { 0 };

private:
    // Value-initialized, so a cell reads false or an empty string until its first write.
    T m_value {};
};

// The store is never handed to the journal: its changes arrive through the listener the journal
// registers. The cells are shared, so a test reads the same objects the journal writes.
struct Fixture {
    std::shared_ptr<CountingCell<bool>> can_undo = std::make_shared<CountingCell<bool>>();
    std::shared_ptr<CountingCell<bool>> can_redo = std::make_shared<CountingCell<bool>>();
    std::shared_ptr<CountingCell<std::string>> undo_title = std::make_shared<CountingCell<std::string>>();
    std::shared_ptr<CountingCell<std::string>> redo_title = std::make_shared<CountingCell<std::string>>();
    std::shared_ptr<ChangeJournal> journal;
    HistoryStore store = HistoryStore::create(
        StoreContents<HistoryRecord>::from_records({ history(1, "A"), history(2, "B"), history(3, "C") }));

    explicit Fixture(std::uint64_t limit = 100)
    {
        // Runs after the member initializers, so the cells exist by now. The one title format
        // serves undo and redo alike, which is why a redo title also begins with "Undo".
        journal = ChangeJournal::create({
            .limit = limit,
            .title_format = TitleFormat([](StaticText label) { return "Undo " + std::string(label.view()); }),
            .context_hooks = std::nullopt,
            .signals = { can_undo, can_redo, undo_title, redo_title },
        });
    }

    // One change record per call.
    void touch(std::int64_t id, const char* field = "visits")
    {
        // A string_view makes the comparisons below compare characters instead of pointers.
        std::string_view name = field;
        // The value's type must fit the field: title and url take text, the counters an integer.
        // touch(2) writes the number 2, touch(1, "title") the text "1".
        SharedValue value = name == "title" || name == "url" ? make_shared_value(std::to_string(id))
                                                             : make_shared_value(std::int64_t(id));
        // A failed assertion returns from this helper only; the calling test is marked as failed
        // but runs on.
        ASSERT_TRUE(store.set_field(key(id), field, value));
    }

    // The sum is zero only if no cell was written at all, since the counters never go down.
    int signal_writes() const { return can_undo->writes + can_redo->writes + undo_title->writes + redo_title->writes; }
};

// Returns copies of the labels, so a caller may pass the deque of a temporary snapshot.
std::vector<std::string> labels(const std::deque<JournalEntry>& entries)
{
    std::vector<std::string> out;
    for (auto& entry : entries)
        out.emplace_back(entry.entry_label.view());
    return out;
}

TEST(ChangeJournal, NestedChangesCommitOnceUnderTheOuterName)
{
    on_fresh_thread([] {
        Fixture f;
        {
            auto outer = f.journal->begin_change("first");
            {
                // Opening a change inside another only deepens the nesting; its name "second"
                // appears in no entry.
                auto inner = f.journal->begin_change("second");
                EXPECT_EQ(f.journal->depth(), 2u);
                f.touch(1);
                f.touch(2, "typed");
            }
            // The inner guard is gone but the depth is still 1, so both records wait for the outer
            // guard to close.
            EXPECT_TRUE(f.journal->store_snapshot().undo_entries.empty());
            EXPECT_EQ(f.journal->open_change_label(), StaticText("first"));
        }
        EXPECT_EQ(f.journal->depth(), 0u);
        EXPECT_FALSE(f.journal->open_change_label());
        auto snapshot = f.journal->store_snapshot();
        ASSERT_EQ(snapshot.undo_entries.size(), 1u);
        const JournalEntry& entry = snapshot.undo_entries[0];
        EXPECT_EQ(entry.entry_label, StaticText("first"));
        // One entry holds both writes, in the order they were made.
        ASSERT_EQ(entry.records.size(), 2u);
        EXPECT_EQ(entry.records[0].label, StaticText("visits"));
        EXPECT_EQ(entry.records[1].label, StaticText("typed"));
        EXPECT_TRUE(snapshot.redo_entries.empty());
        EXPECT_TRUE(snapshot.pending.empty());
        EXPECT_TRUE(f.can_undo->get());
        EXPECT_EQ(f.undo_title->get(), "Undo first");
        EXPECT_FALSE(f.can_redo->get());
        EXPECT_EQ(f.redo_title->get(), "");
    });
}

TEST(ChangeJournal, AChangeThatRecordsNothingMakesNoEntry)
{
    on_fresh_thread([] {
        Fixture f;
        // The change is closed explicitly here, without waiting for the guard's destructor.
        f.journal->begin_change("empty").end();
        EXPECT_FALSE(f.journal->open_change_label());
        EXPECT_TRUE(f.journal->store_snapshot().undo_entries.empty());
        // The cells are new, so zero also shows that creating the journal writes none of them.
        EXPECT_EQ(f.signal_writes(), 0);
    });
}

TEST(ChangeJournal, PendingRecordsAreCommittedBeforeANewChangeOpens)
{
    on_fresh_thread([] {
        Fixture f;
        // With no change open, the record stays pending instead of becoming an entry.
        f.touch(1, "title");
        EXPECT_EQ(f.journal->store_snapshot().pending.size(), 1u);
        // The guard must stay named and alive, or the change would be closed before the label is
        // checked below.
        auto change = f.journal->begin_change("edit");
        auto snapshot = f.journal->store_snapshot();
        // The pending record became an entry of its own, named by the record's label because no
        // change name covered it.
        EXPECT_EQ(labels(snapshot.undo_entries), (std::vector<std::string> { "title" }));
        EXPECT_TRUE(snapshot.pending.empty());
        EXPECT_EQ(f.journal->open_change_label(), StaticText("edit"));
    });
}

TEST(ChangeJournal, LimitDropsTheOldestEntries)
{
    on_fresh_thread([] {
        Fixture f(2);
        // The guard dies at the end of each pass, so each pass commits one entry. With a limit of
        // 2, committing "three" pushes out "one".
        for (auto name : { StaticText("one"), StaticText("two"), StaticText("three") }) {
            auto change = f.journal->begin_change(name);
            f.touch(1);
        }
        EXPECT_EQ(labels(f.journal->store_snapshot().undo_entries), (std::vector<std::string> { "two", "three" }));
        EXPECT_EQ(f.undo_title->get(), "Undo three");
    });
}

TEST(ChangeJournal, SnapshotRestoresUndoRedoAndPending)
{
    on_fresh_thread([] {
        Fixture f;
        {
            auto change = f.journal->begin_change("a");
            f.touch(1);
        }
        // Give the journal a redo entry through a restore, as an undo would leave one.
        auto with_redo = f.journal->store_snapshot();
        // Only the label matters here, as the redo title is formatted from it.
        with_redo.redo_entries.push_back(JournalEntry { {}, "redo-me", {} });
        f.journal->restore_snapshot(with_redo);
        EXPECT_TRUE(f.can_redo->get());
        EXPECT_EQ(f.redo_title->get(), "Undo redo-me");

        // Left pending on purpose, so that the snapshot taken next holds one undo entry, one redo
        // entry and one pending record.
        f.touch(2);
        auto before = f.journal->store_snapshot();
        {
            // Opening "b" first commits the pending write as "visits", and closing it adds "b",
            // which gives three undo entries.
            auto change = f.journal->begin_change("b");
            f.touch(3);
        }
        // A new entry always empties the redo list.
        EXPECT_EQ(labels(f.journal->store_snapshot().undo_entries), (std::vector<std::string> { "a", "visits", "b" }));
        EXPECT_FALSE(f.can_redo->get());
        EXPECT_EQ(f.redo_title->get(), "");

        f.journal->restore_snapshot(before);
        auto after = f.journal->store_snapshot();
        // Both "visits" and "b" are gone again, and the write to record 2 is back among the
        // pending records instead of in an entry.
        EXPECT_EQ(labels(after.undo_entries), (std::vector<std::string> { "a" }));
        ASSERT_EQ(after.redo_entries.size(), 1u);
        EXPECT_EQ(after.redo_entries[0].entry_label, StaticText("redo-me"));
        ASSERT_EQ(after.pending.size(), 1u);
        // A path runs from store id to record key to field, so index 1 holds the record's key,
        // here 2 from touch(2).
        EXPECT_EQ(after.pending[0].path[1], 2);
        EXPECT_TRUE(f.can_undo->get());
        EXPECT_EQ(f.undo_title->get(), "Undo a");
        EXPECT_TRUE(f.can_redo->get());
        EXPECT_EQ(f.redo_title->get(), "Undo redo-me");

        // An empty snapshot clears the lists, and the cells follow: flags false, title empty.
        f.journal->restore_snapshot({});
        EXPECT_FALSE(f.can_undo->get());
        EXPECT_EQ(f.undo_title->get(), "");
        EXPECT_FALSE(f.can_redo->get());
    });
}

TEST(ChangeJournal, FailedWriteLeavesNoTrace)
{
    on_fresh_thread([] {
        Fixture f;
        {
            auto change = f.journal->begin_change("earlier");
            f.touch(1);
        }
        f.touch(2); // pending when the write starts
        // Must be taken before the change opens, because begin_change commits the pending write to
        // record 2 and the snapshot would then hold it as an entry.
        auto snapshot = f.journal->store_snapshot();
        // The database write job: a change named "edit" around the write, the snapshot restored when it fails.
        bool failed = qel::contain([&] {
            auto change = f.journal->begin_change("edit");
            f.touch(3);
            qel::panic("write failed");
        }).has_value();
        EXPECT_TRUE(failed);
        EXPECT_EQ(labels(f.journal->store_snapshot().undo_entries),
            (std::vector<std::string> { "earlier", "visits", "edit" }));
        // Drops "visits" and "edit" together and makes the write to record 2 pending again.
        f.journal->restore_snapshot(std::move(snapshot));
        auto after = f.journal->store_snapshot();
        EXPECT_EQ(labels(after.undo_entries), (std::vector<std::string> { "earlier" }));
        ASSERT_EQ(after.pending.size(), 1u);
        EXPECT_EQ(after.pending[0].path[1], 2);
        EXPECT_EQ(f.undo_title->get(), "Undo earlier");
        // The guard released its level while unwinding, so a later change starts as an outermost
        // one.
        EXPECT_EQ(f.journal->depth(), 0u);
    });
}

TEST(ChangeJournal, JournalCapturesValuesAndListensWhileItLives)
{
    on_fresh_thread([] {
        EXPECT_FALSE(model_state_flag());
        // Creating a journal raises the capture flag and registers a listener; destroying it takes
        // both back.
        auto journal = ChangeJournal::create({});
        EXPECT_TRUE(model_state_flag());
        EXPECT_TRUE(listeners_present());
        // Default cells and title format.
        auto store = HistoryStore::create(StoreContents<HistoryRecord>::from_records({ history(1, "A") }));
        {
            auto change = journal->begin_change("delete");
            store.remove_recorded(key(1));
        }
        // Without a title format, the title is the bare label.
        EXPECT_EQ(journal->signals().undo_title->get(), "delete");
        // Copies the entry out of the temporary snapshot, so it stays valid after this statement.
        auto entry = journal->store_snapshot().undo_entries.at(0);
        ASSERT_EQ(entry.records.size(), 2u);
        EXPECT_EQ(value_of<HistoryRecord>(entry.records[0].first).url, "A"); // values captured
        // This is the only owner, so the reset destroys the journal here.
        journal.reset();
        EXPECT_FALSE(model_state_flag());
        EXPECT_FALSE(listeners_present());
    });
}

TEST(ChangeJournal, ContextHookRunsOncePerCommittedEntry)
{
    on_fresh_thread([] {
        // Declared before the journal, so the counter outlives the hook that refers to it.
        int calls = 0;
        auto journal = ChangeJournal::create({
            .limit = 10,
            .title_format = {},
            .context_hooks = ContextHooks { .capture = [&] { return make_shared_value(++calls); } },
            .signals = {},
        });
        auto store = HistoryStore::create(StoreContents<HistoryRecord>::from_records({ history(1, "A") }));
        // A change that commits no entry must not run the hook; otherwise the next entry would
        // carry 2.
        journal->begin_change("nothing").end();
        {
            auto change = journal->begin_change("move");
            store.set_field(key(1), "url", make_shared_value(std::string("B")));
        }
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(value_of<int>(journal->store_snapshot().undo_entries.at(0).context), 1);
    });
}

TEST(ChangeJournal, AppliersAreRegisteredOncePerStore)
{
    on_fresh_thread([] {
        Fixture f;
        // Attaching again under the same store id adds no second set of appliers.
        f.store.attach(*f.journal);
        f.store.attach(*f.journal);
        EXPECT_EQ(f.journal->applier_count(), 1u);
        auto appliers = f.journal->appliers(f.store.id());
        ASSERT_TRUE(appliers);
        // The order goes from 1, 2, 3 to 2, 3, 1; removing 2 leaves 3, 1, and writing it back at
        // position 0 gives 2, 3, 1.
        EXPECT_TRUE(appliers->move_record(key(1), 2));
        EXPECT_TRUE(appliers->set_field(key(1), "title", make_shared_value(std::string("T"))));
        EXPECT_TRUE(appliers->remove_record(key(2)));
        EXPECT_TRUE(appliers->write_record(key(2), make_shared_value(history(2, "B")), Position(0)));
        EXPECT_EQ(ids_of(f.store), (std::vector<std::int64_t> { 2, 3, 1 }));
        EXPECT_EQ(f.store.get(key(1))->title, "T");
        // An id under which nothing was attached yields no appliers.
        EXPECT_FALSE(f.journal->appliers(f.store.id() + 1000));
    });
}

} // namespace
