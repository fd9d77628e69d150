// The list's props ("qel.list") and builder methods: where its rows come from and how each is keyed and shown, its
// selection, activation and scroll callables, reordering and swipe actions, a flag, and sections. Rows are the view's
// own records; keys are texts or record ids, which the list only stores, hashes, compares and hands back. The list's
// build takes the source out once (a second build stops with "List built once") and moves every other callable into
// the handlers and effects it makes.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/row_model.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_reactive/derived_value.hpp"
#include "qel_reactive/effect.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel_pieces {

template<typename Row, typename Key> struct ListSource {
    qel::SharedFn<std::vector<Row>()> rows;
    qel::SharedFn<Key(const Row&)> key;
};

template<typename RowsFn, typename KeyFn> auto list_source(RowsFn rows, KeyFn key)
{
    using Row = typename std::invoke_result_t<RowsFn&>::value_type;
    using Key = std::remove_cvref_t<std::invoke_result_t<KeyFn&, const Row&>>;
    return ListSource<Row, Key> { qel::SharedFn<std::vector<Row>()>(std::move(rows)),
        qel::SharedFn<Key(const Row&)>(std::move(key)) };
}

// What a row builder receives: the signals of the row it shows and of the row's key value. A cell that the native
// list gives another row keeps its piece, which follows the signals.
template<typename Row, typename Key = std::string> using CellRecord = RowState<Row, Key>;

// What a section header builder receives: the section's key and the position of its first row, which follow the
// section a reused header cell shows.
struct SectionHeaderContext {
    qel_reactive::Signal<uint64_t> section_key;
    qel_reactive::Signal<uint64_t> first_position;
};

// Tag 0: allowed as asked; 1: refused; any other tag: allowed, to `value` instead of the asked target.
struct ReorderVerdict {
    uint64_t tag { 0 };
    uint64_t value { 0 };
    friend bool operator==(const ReorderVerdict&, const ReorderVerdict&) = default;
};

struct ReorderSpec {
    qel::SharedFn<void(uint64_t from, uint64_t to)> handler;
    std::optional<qel::SharedFn<ReorderVerdict(uint64_t from, uint64_t to)>> guard;
    FlagSource reorderable = FlagSource::fixed(true);
    // What the native list calls the reorder action; none: its own word.
    std::optional<TextValue> label;

    template<typename F> ReorderSpec reorder_guard(F guard) &&
    {
        this->guard = qel::SharedFn<ReorderVerdict(uint64_t, uint64_t)>(std::move(guard));
        return std::move(*this);
    }
    template<typename F> ReorderSpec reorderable_fn(F predicate) &&
    {
        reorderable = FlagSource::computed(qel::SharedFn<bool()>(std::move(predicate)));
        return std::move(*this);
    }
};

template<typename F> ReorderSpec reorder_spec(F handler)
{
    return ReorderSpec { qel::SharedFn<void(uint64_t, uint64_t)>(std::move(handler)), std::nullopt,
        FlagSource::fixed(true), std::nullopt };
}

// One action offered on one edge of a row; style and symbol go to the native list.
struct SwipeAction {
    std::string label;
    uint8_t style { 0 };
    std::optional<qel_spec::Symbol> symbol;
    qel::SharedFn<void()> action;
};

struct ListDeletion {
    TextValue label;
    qel::SharedFn<void(uint64_t position)> handler;
    std::optional<qel::SharedFn<bool(uint64_t position)>> guard;
    FlagSource deletable = FlagSource::fixed(true);
};

struct ListSections {
    qel::SharedFn<uint64_t(uint64_t position)> key;
    qel::SharedFn<PieceBox(const SectionHeaderContext&)> header;
};

// Tag 0 fixes the height to the number; any other leaves it to the native side.
struct RowHeight {
    uint8_t tag { 1 };
    double value { 0 };
};

using SwipeProvider = qel::SharedFn<std::vector<SwipeAction>(uint64_t position)>;

// A selection held outside the list: the 64-bit value of the row that should be selected (none: no row), how to
// write the list's own selection back, and the value of a row's key.
template<typename Key> struct SelectionBinding {
    qel::SharedFn<std::optional<uint64_t>()> read;
    qel::SharedFn<void(std::optional<uint64_t>)> write;
    qel::SharedFn<uint64_t(const Key&)> value_of_id;
};

// A derived value whose reads run the callable (tracked for the reader); created under the current owner.
template<typename T, typename F> qel_reactive::DerivedValue<T> derived_from_fn(F fn)
{
    class FnSource final : public qel_reactive::PropSource<T> {
    public:
        explicit FnSource(F fn)
            : m_fn(std::move(fn))
        { }
        T get() const override { return m_fn(); }
        T get_untracked() const override
        {
            return qel_reactive::untrack([&] { return m_fn(); });
        }
        void set(T) const override { }
        void write(T) const override { }
        void store(T) const override { }
        void offer(T) const override { }
        void touch() const override { }

    private:
        F m_fn;
    };
    auto here = qel_reactive::SourceLocation::current();
    typename qel_reactive::DerivedValue<T>::Source source = std::make_shared<const FnSource>(std::move(fn));
    qel_reactive::NodeKey key = qel_reactive::create_signal<typename qel_reactive::DerivedValue<T>::Source>(
        qel_reactive::current_owner(), std::move(source), here);
    return qel_reactive::DerivedValue<T>(key, here);
}

template<typename Self> struct ListMethods {
    template<typename F> Self on_row_select(F handler) &&
    {
        props().on_select = qel::SharedFn<void(const KeyOf<Self>&)>(std::move(handler));
        return std::move(self());
    }
    template<typename F> Self on_row_activate(F handler) &&
    {
        props().on_activate = qel::SharedFn<void(const KeyOf<Self>&)>(std::move(handler));
        return std::move(self());
    }
    template<typename F> Self on_selection_change(F handler) &&
    {
        props().on_selection_change = qel::SharedFn<void(const std::vector<KeyOf<Self>>&)>(std::move(handler));
        return std::move(self());
    }
    template<typename F> Self selected_rows(F source) &&
    {
        props().selected_indices = qel::SharedFn<std::vector<uint64_t>()>(std::move(source));
        return std::move(self());
    }
    // A derived value of the current owner, read by the list's scroll effect.
    template<typename F> Self scroll_position_fn(F source) &&
    {
        props().scroll_to_row = derived_from_fn<std::optional<uint64_t>>(std::move(source));
        return std::move(self());
    }
    template<typename F> Self trailing_swipe_actions(F provider) &&
    {
        props().trailing_swipe_actions = SwipeProvider(std::move(provider));
        return std::move(self());
    }
    template<typename F> Self list_flag_fn(F predicate) &&
    {
        props().mode_flag = FlagSource::computed(qel::SharedFn<bool()>(std::move(predicate)));
        return std::move(self());
    }
    // Both callables together: a list without them has no section headers.
    template<typename K, typename H> Self sections(K key, H header) &&
    {
        props().sections = ListSections { qel::SharedFn<uint64_t(uint64_t)>(std::move(key)),
            qel::SharedFn<PieceBox(const SectionHeaderContext&)>(std::move(header)) };
        return std::move(self());
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
    auto& props() { return self().props; }
    // Named through a template so that it is read only once the record is complete.
    template<typename S> using KeyOf = typename std::remove_cvref_t<decltype(std::declval<S&>().props)>::KeyType;
};

template<typename Row, typename Key> struct List {
    using RowType = Row;
    using KeyType = Key;

    RowHeight row_height;
    // Absent: rows cannot be deleted (`delete` is the word the C++ keyword takes).
    std::optional<ListDeletion> deletion;
    qel::SharedFn<PieceBox(const CellRecord<Row, Key>&)> row_builder;
    std::optional<ListSource<Row, Key>> source;
    std::optional<qel::SharedFn<void(const Key&)>> on_select;
    std::optional<qel::SharedFn<void(const Key&)>> on_activate;
    std::optional<qel::SharedFn<void(const std::vector<Key>&)>> on_selection_change;
    std::optional<qel::SharedFn<std::vector<uint64_t>()>> selected_indices;
    std::optional<SelectionBinding<Key>> selection_binding;
    std::optional<qel_reactive::NodeKey> scroll_to_end;
    std::optional<qel_reactive::DerivedValue<std::optional<uint64_t>>> scroll_to_row;
    std::optional<qel_reactive::Signal<uint64_t>> first_visible;
    std::optional<ReorderSpec> reorder;
    std::optional<SwipeProvider> leading_swipe_actions;
    std::optional<SwipeProvider> trailing_swipe_actions;
    FlagSource mode_flag = FlagSource::fixed(false);
    std::optional<ListSections> sections;
    // Copied to the node props unread.
    uint8_t native_flag_a { 0 };
    // Scroll to the last row after each change of the rows that the source made.
    uint8_t follow_end { 0 };
    uint8_t native_flag_b { 0 };
    uint8_t separators { 2 };

    template<typename Self> using record_methods = ListMethods<Self>;
};

template<typename Row, typename Key, typename F>
PieceRecord<List<Row, Key>> list_new(ListSource<Row, Key> source, F row_builder)
{
    List<Row, Key> props;
    props.source = std::move(source);
    props.row_builder = qel::SharedFn<PieceBox(const CellRecord<Row, Key>&)>(std::move(row_builder));
    return piece_record(std::move(props));
}

} // namespace qel_pieces

// The list's build, so that a record is built wherever its props are known.
#include "qel_pieces/kinds/list_build.hpp"
