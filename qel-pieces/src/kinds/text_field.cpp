/*
 * Keeps a text entry node and a string signal in step, and applies length limits, settings,
 * placeholder and selection requests. An edit reaches TextFieldHandler, which cuts it to the
 * maximum length, records it in shared cells and sets the signal. The watch on the signal then
 * compares the new text with the recorded report, to tell an echo of the widget's own edit from a
 * change made elsewhere. A pending copy of the edit is set again on submit or loss of focus unless
 * it was discarded before. Handler, watch and selection request must therefore share the same
 * cells.
 */
#include "qel_pieces/kinds/text_field.hpp"

#include "leaf_support.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_spec/color.hpp"

namespace qel_pieces {

namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;
using leaf::relayout_none;

namespace {

using Change = tree::TextFieldChange;

// The settings but the two flags, which are asked anew each time.
struct EntryShape {
    std::optional<uint32_t> max_length;
    uint8_t extra_flag { 0 };
    tree::InputKind kind { tree::InputKind::FreeForm };

    tree::TextEntrySettings with(bool secure, bool read_only) const
    {
        return { max_length, uint8_t(secure ? 1 : 0), uint8_t(read_only ? 1 : 0), extra_flag, kind };
    }
};

// Empties the cell as it reads it, so a stored text is used at most once.
std::optional<std::string> take(qel::BorrowCell<std::optional<std::string>>& cell)
{
    return std::exchange(*cell.borrow_mut(), std::nullopt);
}

} // namespace

PieceRecord<TextFieldProps> text_field(qel_reactive::Signal<std::string> value)
{
    TextFieldProps props;
    props.value = value;
    return piece_record(std::move(props));
}

// Returns a view into the given text, which must outlive it. The limit counts decoded characters,
// not bytes: with a maximum of 2, a one-byte character followed by a two-byte one is kept whole,
// as three bytes.
std::string_view cut_to_characters(std::string_view text, uint32_t max)
{
    size_t at = 0;
    for (uint32_t count = 0; count < max && at < text.size(); ++count)
        at += qel::utf8::decode_step(text.substr(at)).length;
    return text.substr(0, at);
}

// Makes cells of its own, which the watch set up in text_field_build does not see.
TextFieldHandler::TextFieldHandler(NodeId node, const TextFieldProps& props)
    : TextFieldHandler(node, props, std::make_shared<TextFieldCells>())
{ }

TextFieldHandler::TextFieldHandler(NodeId node, const TextFieldProps& props, std::shared_ptr<TextFieldCells> cells)
    : m_node(node)
    , m_max_length(props.max_length)
    , m_value(props.value)
    , m_submit(props.submit_handler)
    , m_edit(props.edit_handler)
    , m_cells(std::move(cells))
{ }

// Taking the text first means that a submit followed by a loss of focus sets the signal once, not
// twice.
void TextFieldHandler::commit_pending()
{
    if (std::optional<std::string> pending = take(m_cells->pending))
        m_value.set(std::move(*pending));
}

void TextFieldHandler::operator()(const qel_core::tree::NodeEventValue& value)
{
    if (auto* changed = std::get_if<event::TextChanged>(&value)) {
        std::string text = changed->text;
        if (m_max_length) {
            std::string_view kept = cut_to_characters(text, *m_max_length);
            // The cut text is a prefix, so comparing sizes is enough to tell whether anything was
            // dropped.
            if (kept.size() < text.size()) {
                text = std::string(kept);
                // The widget drops the extra characters.
                leaf::push(tree::kind_node<tree::kinds::TextField>(m_node), Change { Change::Text { text, false } },
                    relayout_none);
            }
        }
        // The count and both cells are filled before the signal is set, so that a watch run caused
        // by the set finds the report belonging to its text.
        ++m_cells->edits;
        *m_cells->reported.borrow_mut() = text;
        *m_cells->pending.borrow_mut() = text;
        m_value.set(text);
        if (m_edit)
            (*m_edit)(text);
    } else if (std::holds_alternative<event::Submit>(value)) {
        // The commit comes first, so that the submit handler finds a pending edit already in the
        // signal.
        commit_pending();
        if (m_submit)
            (*m_submit)();
    } else if (auto* focus = std::get_if<event::Focus>(&value); focus && focus->gained == 0) {
        commit_pending();
    }
}

NodeId text_field_build(TextFieldProps props, NodeId parent)
{
    std::string text = props.value.get_untracked();
    tree::TextFieldProps node_props { text, props.placeholder ? qel_core::text_get_untracked(*props.placeholder) : "",
        uint8_t(props.enabled.get_untracked() ? 1 : 0) };
    auto node = tree::build_kind_named<tree::kinds::TextField>(
        parent, node_props, leaf::layout_options({ .horizontally = true }));

    leaf::watch_flag(props.enabled, node, [](bool enabled) { return Change { Change::Enabled { enabled } }; });

    EntryShape shape { props.max_length, props.extra_flag, props.kind };
    tree::TextEntrySettings settings = shape.with(props.secure.get_untracked(), props.read_only.get_untracked());
    // A field with every setting at its default is left as the toolkit made it.
    if (settings != tree::TextEntrySettings {})
        tree::tree_configure_text_entry(node, settings);
    // Two fixed flags cannot change, so the watch is made only when at least one is computed.
    if (props.secure.is_computed() || props.read_only.is_computed()) {
        qel_reactive::watch_from(
            std::optional<tree::TextEntrySettings>(settings),
            [shape, secure = props.secure, read_only = props.read_only] {
                return shape.with(secure.get(), read_only.get());
            },
            [node](const tree::TextEntrySettings& next) { tree::tree_configure_text_entry(node, next); });
    }

    auto cells = std::make_shared<TextFieldCells>();
    qel_reactive::watch_from(
        std::optional<std::string>(text), [value = props.value] { return value.get(); },
        [node, cells](const std::string& next) {
            // Taken on each run, so a report vouches for one run only: after an edit to "ab" the
            // first run with "ab" counts as the widget's, and a later return to "ab" by other code
            // does not.
            std::optional<std::string> reported = take(cells->reported);
            bool from_widget = reported && *reported == next;
            // A change that did not come from the widget discards the uncommitted edit.
            if (!from_widget)
                take(cells->pending);
            leaf::push(node, Change { Change::Text { next, from_widget } }, relayout_none);
        });
    // No edit is committed once the field's scope is gone.
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [cells] { take(cells->pending); });
    attach_node_handler(node, TextFieldHandler(node, props, cells));

    if (props.placeholder) {
        text_bind(std::move(*props.placeholder), [node](std::string placeholder) {
            leaf::push(node, Change { Change::Placeholder { std::move(placeholder) } }, relayout_none);
        });
    }

    if (props.selection_request) {
        qel_reactive::NodeKey owner = qel_reactive::current_owner();
        qel_reactive::deferred_effect(
            [trigger = props.selection_request->trigger] { qel_reactive::track_read(trigger); },
            [owner, node, positions = props.selection_request->positions, value = props.value, cells] {
                // The scope may be gone by the time this runs, and its node with it.
                if (!qel_reactive::owner_is_alive(owner))
                    return;
                auto [start, end] = positions();
                // Read untracked, so that a change of text alone does not ask for the selection
                // again.
                std::string text = value.get_untracked();
                auto [first, last] = qel_spec::clamp_selection_range(start, end, text);
                // Applied after the current turn, once the widget has the text the flush gave it; dropped when the
                // text changed meanwhile or the user edited the field first, as it would select within a text it was
                // not meant for: a key that types what a completion offered gives the same text back, and selected,
                // that key would be replaced by the next.
                qel_reactive::post_to_main(
                    [node, first, last, value, text = std::move(text), cells, edits = cells->edits] {
                        // An empty result from the signal also fails the comparison, and nothing
                        // is selected.
                        if (cells->edits != edits || value.try_get_untracked() != std::optional<std::string>(text))
                            return;
                        tree::send_value(node, Change { Change::Selection { first, last } }, relayout_none);
                    });
            });
    }
    return node;
}

} // namespace qel_pieces
