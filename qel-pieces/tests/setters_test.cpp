/*
 * Checks that the chained setters of the piece records store what they are given. One function
 * builds the records, reads each slot back as text and collects name and value pairs, which a test
 * compares in order with a fixed table. Smaller cases cover what a table of texts cannot show:
 * that a replaced handler is released, that a text for the wrong kind of settings row is dropped,
 * that resolved texts do not subscribe an effect, and that a bound text sends just its changes.
 * The locale must be set before the localized records are built, because their texts are compared
 * in English.
 */
#include "test_kinds.hpp"

#include "qel_core/tree/typed_ops.hpp"
#include "qel_localization/localizer.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/canvas.hpp"
#include "qel_pieces/kinds/conditional.hpp"
#include "qel_pieces/kinds/confirm_spec.hpp"
#include "qel_pieces/kinds/document_tabs.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/list.hpp"
#include "qel_pieces/kinds/navigation.hpp"
#include "qel_pieces/kinds/settings_records.hpp"
#include "qel_pieces/kinds/text_field.hpp"
#include "qel_pieces/kinds/toolbar_items.hpp"
#include "qel_pieces/kinds/tree_piece.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace qel_pieces;
using namespace qel_pieces::testing;
using qel_localization_ui::localized_text_new;

namespace {

struct SetterRow {
    std::string name;
    std::string value;
};

// The optional folder serves as the parent id when these rows feed the tree source; the list
// source uses the id alone.
struct Bookmark {
    std::string id;
    std::optional<std::string> folder;
};

// Gives a missing text a word of its own, so it cannot be mistaken for one that is present but
// empty. The read is untracked, so it creates no subscription.
std::string text_of(const std::optional<TextValue>& text)
{
    return text ? qel_core::text_get_untracked(*text) : "absent";
}

// The prefix tells which form the source holds: "computed" marks a function, which is called here
// to obtain its icon. A setter that stored the right icon in the wrong form would therefore still
// fail.
std::string icon_of(const IconSource& icon)
{
    auto show = [](const Icon& icon) {
        // Symbols are shown by their enumerator number, so the expected table depends on the order
        // of that enumeration.
        if (auto* symbol = std::get_if<qel_spec::Symbol>(&icon.value))
            return "symbol " + std::to_string(static_cast<int>(*symbol));
        return "asset " + std::get<std::string>(icon.value);
    };
    if (auto* fixed = std::get_if<Icon>(&icon.value))
        return show(*fixed);
    if (auto* computed = std::get_if<qel::SharedFn<Icon()>>(&icon.value))
        return "computed " + show((*computed)());
    return "absent";
}

// Shows how the flag is stored as well as its value: a function returning false reads "computed
// false", a constant reads "fixed false".
std::string flag_of(const FlagSource& flag)
{
    return std::string(flag.is_computed() ? "computed " : "fixed ") + (flag.get_untracked() ? "true" : "false");
}

// Callbacks cannot be compared with one another, so for these slots the table records just whether
// something is stored.
template<typename T> std::string slot(const std::optional<T>& value)
{
    return value ? "set" : "empty";
}

// Every setter of every record, with what its slot holds afterwards, as one table.
std::vector<SetterRow> setter_table()
{
    std::vector<SetterRow> rows;
    // The value is turned into text at the moment of the call, so a record may be changed further
    // on without altering rows already collected.
    auto row = [&](std::string name, std::string value) { rows.push_back({ std::move(name), std::move(value) }); };

    // Buttons and menu buttons.
    int pressed = 0;
    auto b = button(qel_core::text_fixed("Go")).action([&] { ++pressed; });
    row("button action", slot(b.props.press_handler));
    row("button symbol", icon_of(button(qel_core::text_fixed("")).symbol(qel_spec::Symbol::Close).props.icon));
    row("button symbol_fn",
        icon_of(button(qel_core::text_fixed("")).symbol_fn([] { return qel_spec::Symbol::Edit; }).props.icon));
    row("button image_asset", icon_of(button(qel_core::text_fixed("")).image_asset("tabs").props.icon));
    row("button enabled_fn", flag_of(button(qel_core::text_fixed("")).enabled_fn([] { return false; }).props.enabled));
    row("button checked_fn", flag_of(button(qel_core::text_fixed("")).checked_fn([] { return true; }).props.checked));
    // One call sets two flags, that of the button and that of its menu; both are read below so
    // that neither can be forgotten.
    auto mb = menu_button(localized_text_new("qel_ok"), [] { return std::vector<MenuItem> {}; }).menu_enabled_fn([] {
        return false;
    });
    row("menu_button label", qel_core::text_get_untracked(mb.props.button.label));
    // Index 1 is the alternative that holds a function producing the items.
    row("menu_button items", mb.props.items.index() == 1 ? "callable" : "fixed");
    row("menu_enabled_fn button", flag_of(mb.props.button.enabled));
    row("menu_enabled_fn menu", flag_of(mb.props.menu_enabled));

    // Menu items.
    MenuItem item = menu_item(qel_core::text_fixed("Copy")).on_activate([] {}).item_checked_fn([] { return true; });
    row("menu item on_activate", slot(item.action));
    // The checked state is optional: an item without one is absent here, which differs from an
    // item that is unchecked.
    row("menu item item_checked_fn", item.checked ? flag_of(*item.checked) : "absent");
    row("menu item item_enabled_fn",
        flag_of(menu_item(qel_core::text_fixed("")).item_enabled_fn([] { return false; }).enabled));
    row("menu item submenu",
        std::to_string(
            menu_item(qel_core::text_fixed("")).submenu({ menu_separator(), menu_separator() }).children->size()));

    // Text fields, labels, canvases.
    auto field = text_field(qel_reactive::create_signal(std::string()))
                     .placeholder(localized_text_new("qel_cancel"))
                     .on_submit([] {})
                     .select_on(qel_reactive::create_signal(0), [] { return std::pair<uint64_t, uint64_t>(0, 1); });
    row("text field placeholder", text_of(field.props.placeholder));
    // Reading the placeholder calls the stored function, so "Search" shows both that the slot is
    // filled and that its function is the one given.
    row("text field placeholder_fn",
        text_of(text_field({}).placeholder_fn([] { return std::string("Search"); }).props.placeholder));
    row("text field on_submit", slot(field.props.submit_handler));
    row("text field select_on", slot(field.props.selection_request));
    auto lbl = label(qel_core::text_fixed("x")).on_link([](std::string_view) {}).color_fn([] {
        return Color { 1, 0, 0, 1 };
    });
    row("label on_link", slot(lbl.props.link_handler));
    // The colour has several alternatives, and index 2 is the one for a function; the colour
    // itself is not compared.
    row("label color_fn", lbl.props.colour.value.index() == 2 ? "computed" : "other");
    auto canvas = piece_record(CanvasProps {}).on_shape_tap([] {}).on_drag([](const DragRecord&) {});
    row("canvas on_shape_tap", slot(canvas.props.tap_handler));
    row("canvas on_drag", slot(canvas.props.drag_handler));

    // Toolbar and action items.
    row("toolbar item on_activate", slot(toolbar_item_new("a", "A").on_activate([] {}).handler));
    // No setter is called on this item: its id, label, symbol and handler come from the factory.
    // The handler is checked for presence and not run, so the node id need not belong to a real
    // tree.
    ToolbarItem toggle = sidebar_toggle_item(NodeId { 1, 1 });
    row("sidebar_toggle_item",
        toggle.id + " " + text_of(toggle.label) + " "
            + std::to_string(static_cast<int>(std::get<qel_spec::Symbol>(toggle.icon->value))) + " "
            + slot(toggle.handler));
    int acted = 0;
    ActionItem action = action_item(qel_core::text_fixed("A"), qel_spec::Symbol::Delete).on_activate([&] { ++acted; });
    // Here the handler is run, not just found: the counter reads 1 if the stored action is the one
    // given.
    action.action();
    row("action item on_activate", std::to_string(acted));

    // The document tab strip.
    auto tabs = document_tabs(
        localized_text_new("qel_ok"), localized_text_new("qel_cancel"), [] { return std::vector<std::string> {}; },
        [](std::string_view key) { return std::string(key); }, [](std::string) { return PieceBox(); })
                    .strip_predicate([] { return false; })
                    .on_new_tab([] {})
                    .on_close_tab([](std::string) {})
                    .tab_piece([](const DocumentTab&) { return PieceBox(); })
                    .strip_piece([](PieceBox, PieceBox) { return PieceBox(); });
    // The two labels are passed to the factory side by side, so reading them as "OK/Cancel" would
    // reveal a swap. The identifier was not set and has to stay absent.
    row("document_tabs labels",
        qel_core::text_get_untracked(tabs.props.new_tab_label) + "/"
            + qel_core::text_get_untracked(tabs.props.close_label) + " " + text_of(tabs.props.identifier));
    row("document tabs strip_predicate", tabs.props.strip_predicate() ? "true" : "false");
    row("document tabs on_new_tab", slot(tabs.props.new_tab_handler));
    row("document tabs on_close_tab", slot(tabs.props.close_handler));
    row("document tabs tab_piece", slot(tabs.props.tab_piece));
    row("document tabs strip_piece", tabs.props.strip_builder ? "set" : "empty");

    // Conditional and dynamic children.
    auto cond = conditional([] { return true; }, [] { return PieceBox(); }).otherwise([] { return PieceBox(); });
    row("conditional otherwise", slot(cond.props.fallback));
    auto dynamic = dynamic_children([] { return std::optional<int>(3); }, [](const int&) { return PieceBox(); });
    // The stored function is called and its optional result unwrapped, which gives the 3 it was
    // made with.
    row("dynamic_children", std::to_string(*dynamic.props.value()));

    // Lists.
    auto source = list_source(
        [] {
            return std::vector<Bookmark> { { "a", {} } };
        },
        [](const Bookmark& b) { return b.id; });
    auto list = list_new(source, [](const CellRecord<Bookmark>&) { return PieceBox(); });
    // Read before any setter is applied, since the chain below replaces the mode flag. A new list
    // has native row height, a fixed false flag and separators 2.
    row("list_new defaults",
        std::string(list.props.row_height.tag == 1 ? "native height " : "fixed height ") + flag_of(list.props.mode_flag)
            + " " + std::to_string(list.props.separators) + " " + slot(list.props.source));
    // The setters continue on the moved record and the result is assigned back, so the rows below
    // read the one record that carries all of them.
    list = std::move(list)
               .on_row_select([](const std::string&) {})
               .on_row_activate([](const std::string&) {})
               .on_selection_change([](const std::vector<std::string>&) {})
               .selected_rows([] { return std::vector<uint64_t> { 2 }; })
               .scroll_position_fn([] { return std::optional<uint64_t>(4); })
               .trailing_swipe_actions([](uint64_t) { return std::vector<SwipeAction> {}; })
               .list_flag_fn([] { return true; })
               .sections([](uint64_t position) { return position / 10; },
                   [](const SectionHeaderContext&) { return PieceBox(); });
    row("list on_row_select", slot(list.props.on_select));
    row("list on_row_activate", slot(list.props.on_activate));
    row("list on_selection_change", slot(list.props.on_selection_change));
    row("list selected_rows", std::to_string((*list.props.selected_indices)().at(0)));
    // The function given to the setter is read back through an untracked getter, and the inner
    // optional is then unwrapped to 4.
    row("list scroll_position_fn", std::to_string(*list.props.scroll_to_row->get_untracked()));
    // The leading side is read as well, to show that setting the trailing actions leaves it empty.
    row("list trailing_swipe_actions",
        slot(list.props.trailing_swipe_actions) + " leading " + slot(list.props.leading_swipe_actions));
    row("list list_flag_fn", flag_of(list.props.mode_flag));
    // The section key comes from the row position: 25 / 10 is 2 in whole numbers, so rows 20 to 29
    // share that section.
    row("list sections", std::to_string(list.props.sections->key(25)));
    ReorderSpec reorder = reorder_spec([](uint64_t, uint64_t) {
    }).reorder_guard([](uint64_t, uint64_t) {
          return ReorderVerdict { 2, 0 };
      }).reorderable_fn([] { return false; });
    // The stored guard is called with a sample move from 3 to 1. It ignores the positions and
    // returns tag 2, which shows that the verdict comes through unchanged.
    row("reorder_guard", std::to_string((*reorder.guard)(3, 1).tag));
    row("reorderable_fn", flag_of(reorder.reorderable));

    // Trees.
    auto tree = tree_new(tree_source([] { return std::vector<Bookmark> {}; }, [](const Bookmark& b) { return b.id; },
                             [](const Bookmark& b) { return b.folder; }),
        [](const CellRecord<Bookmark>&) {
            return PieceBox();
        }).on_expand([](const std::string&, bool) {
          }).selected_keys([] {
                return std::vector<std::string> { "k" };
            }).on_selection_change([](const std::vector<std::string>&) {
              }).row_text([](const Bookmark& b) {
                    return "text " + b.id;
                }).row_accessible_label([](const Bookmark& b) { return "label " + b.id; });
    // Read after the setters, unlike the list defaults; none of the setters in the chain touches
    // the indent or the movable flag.
    row("tree_new defaults",
        std::string(tree.props.indent ? "indent" : "no indent") + " " + std::to_string(tree.props.movable));
    row("tree on_expand", slot(tree.props.on_expand_change));
    row("tree selected_keys", (*tree.props.selected_ids)().at(0));
    row("tree on_selection_change", slot(tree.props.on_selection_change));
    // The stored function is applied to a fresh bookmark, so "text b" shows that it receives the
    // row itself; the label function below has a different prefix, so the two cannot be confused.
    row("tree row_text", (*tree.props.row_text)(Bookmark { "b", {} }));
    row("tree row_accessible_label", (*tree.props.row_label)(Bookmark { "b", {} }));

    // Navigation.
    auto split = piece_record(NavSplitProps {})
                     .page_for_route([](std::optional<std::string_view>) { return PieceBox(); })
                     .on_event(NavNodeTexts { "a", "b", true }, [](const qel_core::tree::NodeEventValue&) {});
    row("nav page_for_route", slot(split.props.page_resolver));
    // The two node texts are joined to "ab", which checks their order along with the handler.
    row("nav on_event",
        slot(split.props.event_handler) + " " + split.props.node_texts->first + split.props.node_texts->second);
    // Each toolbar_group call appends a group instead of replacing the last one. Two calls give
    // two groups, and the first still yields its single item, hence "2 1".
    auto stack = piece_record(NavStackProps {})
                     .nav_title_fn([] { return std::string("Library"); })
                     .toolbar_group([] { return std::vector<ToolbarItem> { toolbar_item_new("x", "X") }; })
                     .toolbar_group([] { return std::vector<ToolbarItem> {}; });
    row("nav stack nav_title_fn", qel_core::text_get_untracked(stack.props.title));
    row("nav stack toolbar_group",
        std::to_string(stack.props.toolbar_groups.size()) + " "
            + std::to_string(std::get<1>(stack.props.toolbar_groups[0])().size()));

    // Settings records, the About spec, the confirmation dialog and the application's version.
    row("row_caption", text_of(settings_row(3).row_caption(localized_text_new("qel_ok")).caption));
    // Row 6 carries entry fields, which have a placeholder and no place for a confirm label. The
    // second setter must leave the placeholder alone.
    auto entry = settings_row(6)
                     .entry_placeholder(localized_text_new("qel_ok"))
                     .row_confirm_label(localized_text_new("qel_ok"));
    row("entry_placeholder on an entry row", text_of(std::get<SettingsEntryFields>(entry.fields).placeholder));
    // Row 1 carries action fields, so both confirm texts are kept and the placeholder is ignored.
    // The message and the label use different words, so that a swap would show.
    auto action_row = settings_row(1)
                          .row_confirm_message(localized_text_new("qel_cancel"))
                          .row_confirm_label(localized_text_new("qel_ok"))
                          .entry_placeholder(localized_text_new("qel_ok"));
    const auto& fields = std::get<SettingsActionFields>(action_row.fields);
    row("row_confirm_message and label on an action row",
        text_of(fields.confirm_message) + "/" + text_of(fields.confirm_label));
    row("section_title", text_of(SettingsSection {}.section_title(localized_text_new("qel_ok")).title));
    // Links are appended and not matched by address: the same address given twice stays as two
    // links, and the second keeps its own label.
    AboutSpec about = AboutSpec {}
                          .about_link(localized_text_new("qel_ok"), "https://a")
                          .about_link(localized_text_new("qel_cancel"), "https://a");
    row("about_link",
        std::to_string(about.links.size()) + " " + qel_core::text_get_untracked(about.links[1].label) + " "
            + about.links[1].url);
    // The calls nest, each taking the spec by value and returning it. The cancel label is not set
    // here, so its "Cancel" is the default, while the message is "Cancel" because that text was
    // given.
    ConfirmSpec confirm
        = confirm_message(confirm_label(confirm_dialog(localized_text_new("qel_about")), localized_text_new("qel_ok")),
            localized_text_new("qel_cancel"));
    row("confirm spec",
        confirm.title + "/" + confirm.confirm_label + "/" + confirm.cancel_label + "/" + *confirm.message);
    row("version", *version(qel_spec::default_app_spec(), "2.0.0").version);
    return rows;
}

} // namespace

TEST(Setters, EachSetterStoresWhatItIsGiven)
{
    qel_core::testing::run_fresh([] {
        qel_localization::set_locale_tag("en");
        // Rows are compared by position, so a row added to setter_table needs its entry at the
        // same place here. The words OK, Cancel, About and Toggle Sidebar hold for the locale set
        // above.
        const std::vector<SetterRow> expected = {
            { "button action", "set" },
            { "button symbol", "symbol 44" },
            { "button symbol_fn", "computed symbol 3" },
            { "button image_asset", "asset tabs" },
            { "button enabled_fn", "computed false" },
            { "button checked_fn", "computed true" },
            { "menu_button label", "OK" },
            { "menu_button items", "callable" },
            { "menu_enabled_fn button", "computed false" },
            { "menu_enabled_fn menu", "computed false" },
            { "menu item on_activate", "set" },
            { "menu item item_checked_fn", "computed true" },
            { "menu item item_enabled_fn", "computed false" },
            { "menu item submenu", "2" },
            { "text field placeholder", "Cancel" },
            { "text field placeholder_fn", "Search" },
            { "text field on_submit", "set" },
            { "text field select_on", "set" },
            { "label on_link", "set" },
            { "label color_fn", "computed" },
            { "canvas on_shape_tap", "set" },
            { "canvas on_drag", "set" },
            { "toolbar item on_activate", "set" },
            { "sidebar_toggle_item", "qel::sidebar_toggle Toggle Sidebar 20 set" },
            { "action item on_activate", "1" },
            { "document_tabs labels", "OK/Cancel absent" },
            { "document tabs strip_predicate", "false" },
            { "document tabs on_new_tab", "set" },
            { "document tabs on_close_tab", "set" },
            { "document tabs tab_piece", "set" },
            { "document tabs strip_piece", "set" },
            { "conditional otherwise", "set" },
            { "dynamic_children", "3" },
            { "list_new defaults", "native height fixed false 2 set" },
            { "list on_row_select", "set" },
            { "list on_row_activate", "set" },
            { "list on_selection_change", "set" },
            { "list selected_rows", "2" },
            { "list scroll_position_fn", "4" },
            { "list trailing_swipe_actions", "set leading empty" },
            { "list list_flag_fn", "computed true" },
            { "list sections", "2" },
            { "reorder_guard", "2" },
            { "reorderable_fn", "computed false" },
            { "tree_new defaults", "no indent 0" },
            { "tree on_expand", "set" },
            { "tree selected_keys", "k" },
            { "tree on_selection_change", "set" },
            { "tree row_text", "text b" },
            { "tree row_accessible_label", "label b" },
            { "nav page_for_route", "set" },
            { "nav on_event", "set ab" },
            { "nav stack nav_title_fn", "Library" },
            { "nav stack toolbar_group", "2 1" },
            { "row_caption", "OK" },
            { "entry_placeholder on an entry row", "OK" },
            { "row_confirm_message and label on an action row", "Cancel/OK" },
            { "section_title", "OK" },
            { "about_link", "2 Cancel https://a" },
            { "confirm spec", "About/OK/Cancel/Cancel" },
            { "version", "2.0.0" },
        };
        std::vector<SetterRow> actual = setter_table();
        // Stops the test when the counts differ, since the loop indexes both tables up to the
        // expected size.
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(actual[i].name, expected[i].name);
            // Adds the row's name to a failure, because a value such as "set" would not tell which
            // setter is meant.
            EXPECT_EQ(actual[i].value, expected[i].value) << expected[i].name;
        }
    });
}

TEST(Setters, ASecondCallReplacesAndReleasesTheFirst)
{
    auto first = std::make_shared<int>(1);
    std::weak_ptr<int> watch = first;
    int calls = 0;
    // The handler captures a copy of the shared pointer, so the lifetime of that integer shows how
    // long the handler is kept.
    auto record = button(qel_core::text_fixed("Go")).action([first] { (void)first; });
    // With the local owner gone, just the stored handler keeps the integer alive, and the weak
    // pointer can observe its release.
    first.reset();
    EXPECT_FALSE(watch.expired());
    // Replacing the handler must destroy the old one together with its captures, at once and not
    // when the record goes away. Otherwise what the first handler owns would outlive its use.
    record = std::move(record).action([&] { ++calls; });
    EXPECT_TRUE(watch.expired());
    (*record.props.press_handler)();
    EXPECT_EQ(calls, 1);
}

TEST(Setters, KindMismatchedSettingsTextsAreDropped)
{
    // An entry row has a placeholder but no confirm label. The text must not end up in the
    // placeholder instead.
    SettingsRow entry = settings_row(6).row_confirm_label(localized_text_new("qel_ok"));
    EXPECT_FALSE(std::get<SettingsEntryFields>(entry.fields).placeholder);
    // The reverse case: an action row given a placeholder keeps both of its confirm texts empty.
    SettingsRow action = settings_row(0).entry_placeholder(localized_text_new("qel_ok"));
    const auto& fields = std::get<SettingsActionFields>(action.fields);
    EXPECT_FALSE(fields.confirm_label);
    EXPECT_FALSE(fields.confirm_message);
}

TEST(Setters, ResolvedTextsKeepTheirMoment)
{
    qel_core::testing::run_fresh([] {
        qel_localization::set_locale_tag("en");
        auto name = qel_reactive::create_signal(std::string("first"));
        int runs = 0;
        ConfirmSpec spec;
        // The effect runs once on creation and fills the spec, which is declared outside so that
        // it can still be read after the turn.
        qel_reactive::create_effect([&] {
            ++runs;
            spec = confirm_message(confirm_dialog(localized_text_new("qel_about")), localized_text_new("qel_cancel"));
            // Replaces the message just set by one computed from the signal. The signal is read
            // with a tracking get inside a running effect, so message() itself has to resolve the
            // text without subscribing that effect.
            spec = message(std::move(spec), qel_core::text_from_fn([name] { return name.get(); }));
        });
        EXPECT_EQ(*spec.message, "first");
        qel_localization::set_locale_tag("fr");
        name.set("second");
        // Gives the effect its chance to run again after both changes. Without this turn the count
        // of 1 would prove nothing.
        qel_reactive::run_reactive_turn();
        // Built inside an effect, the spec subscribed the effect to neither the locale nor the signal.
        EXPECT_EQ(runs, 1);
        // The texts were resolved to plain strings when the spec was built, so neither the new
        // locale nor the new name reaches them.
        EXPECT_EQ(spec.title, "About");
        EXPECT_EQ(*spec.message, "first");
    });
}

TEST(Setters, ABoundTextSendsOnlyChanges)
{
    with_recording_tree([](qel_core::testing::RecordingTree& tree, NodeId root) {
        NodeId node = tree.add("qel.label", root);
        auto name = qel_reactive::create_signal(std::string("Ada"));
        auto other = qel_reactive::create_signal(0);
        // The typed node is made once and captured by value; each call then sends one text change
        // to it.
        auto send = [label = qel_core::tree::kind_node<qel_core::tree::kinds::Label>(node)](std::string text) {
            qel_core::tree::send_value(
                label, qel_core::tree::LabelValue { qel_core::tree::LabelValue::Text { std::move(text) } }, 1);
        };
        // The text depends on two signals but its result on just one of them, so a change of other
        // recomputes it to the same "Ada".
        text_bind(qel_core::text_from_fn([=] {
            other.get();
            return name.get();
        }),
            send);
        // A fixed text has no signal to follow, so this binding must add nothing to what the node
        // records.
        text_bind(qel_core::text_fixed("fixed"), send);
        // Collects the texts recorded on the node, in order. It expects each label value to be a
        // text change; std::get throws on any other kind.
        auto sent = [&] {
            std::vector<std::string> texts;
            for (const auto* value :
                tree.node(node)->kind_values<qel_core::tree::kinds::Label, qel_core::tree::LabelValue>())
                texts.push_back(std::get<qel_core::tree::LabelValue::Text>(value->change).text);
            return texts;
        };
        // Binding alone sends nothing, not even the current text "Ada"; that value is just the one
        // later results are compared with.
        EXPECT_TRUE(sent().empty());
        set_and_flush(other, 1);
        EXPECT_TRUE(sent().empty());
        set_and_flush(name, std::string("Grace"));
        // Exactly one entry: neither the first value, nor the equal recomputation, nor the fixed
        // text was sent.
        EXPECT_EQ(sent(), std::vector<std::string> { "Grace" });
    });
}
