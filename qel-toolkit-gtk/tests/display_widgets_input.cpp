// The input handlers of canvases, text-entry controls and transfer drag sources: what each key, committed text or
// drag start sends and answers, a canvas in a real window taking real keys after a real click, and every kind of text
// entry taking real keys typed over a selection.
#include "display_fixture.hpp"

#include "qel_core/toolbar_records.hpp"
#include "qel_spec/node_registry.hpp"
#include "qel_toolkit_gtk/control_props.hpp"
#include "qel_toolkit_gtk/controls.hpp"
#include "qel_toolkit_gtk/input_handlers.hpp"
#include "qel_toolkit_gtk/toolbar.hpp"
#include "qel_toolkit_gtk/window_keys.hpp"

#include <gtest/gtest.h>

#include "display_pointer.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_spec::NodeId;

// A node word of the input tests' own (live versions are odd), marked in the node registries as the case needs.
uint64_t input_test_node(uint32_t index, bool keys, bool text)
{
    // Forgetting the id first clears marks left by an earlier use of the same index, so the node
    // has just the marks asked for here.
    NodeId id { 1, 900 + index };
    qel_spec::forget_node(id);
    if (keys)
        qel_spec::mark_key_node(id);
    if (text)
        qel_spec::mark_text_input_node(id);
    return id.word();
}

// Searches the log from its end, so the result is the newest key sent to the node; events of other
// kinds or for other nodes are passed over. None means no key was sent since the log was last
// cleared.
std::optional<event::Key> last_key_of(const App& app, uint64_t node)
{
    for (auto it = app.events.rbegin(); it != app.events.rend(); ++it) {
        if (it->first == node)
            if (const auto* key = std::get_if<event::Key>(&it->second))
                return *key;
    }
    return std::nullopt;
}

TEST(GtkInputHandlers, CanvasKeysAndCommittedTextReachTheNodeAsKeys)
{
    run_app("input-canvas-keys", [](App& app) {
        uint64_t plain = input_test_node(1, false, false);
        uint64_t keys = input_test_node(2, true, false);
        // This node has both marks: it takes keys and text.
        uint64_t text = input_test_node(3, true, true);
        struct Case {
            uint64_t node;
            guint keyval;
            GdkModifierType state;
            std::optional<event::Key> sent; // none: the key proceeds
        };
        // An unmarked node takes nothing. A key node takes arrows and digits, with keypad keys
        // named like the main ones, but lets letters and Ctrl+5 go on. A text node also takes
        // letters: a plain one carries its text, while Ctrl+A carries the modifier and no text.
        // Shift pressed by itself proceeds.
        const Case cases[] = {
            { plain, GDK_KEY_Up, GdkModifierType(0), std::nullopt },
            { keys, GDK_KEY_Up, GdkModifierType(0), event::Key { "ArrowUp", std::nullopt, {} } },
            { keys, GDK_KEY_KP_Up, GdkModifierType(0), event::Key { "ArrowUp", std::nullopt, {} } },
            { keys, GDK_KEY_Left, GDK_SHIFT_MASK,
                event::Key { "ArrowLeft", std::nullopt, qel_core::tree::KeyModifier::Shift } },
            { keys, GDK_KEY_5, GdkModifierType(0), event::Key { "5", std::nullopt, {} } },
            { keys, GDK_KEY_KP_5, GdkModifierType(0), event::Key { "5", std::nullopt, {} } },
            { keys, GDK_KEY_5, GDK_CONTROL_MASK, std::nullopt },
            { keys, GDK_KEY_a, GdkModifierType(0), std::nullopt },
            { text, GDK_KEY_a, GdkModifierType(0), event::Key { "a", "a", {} } },
            { text, GDK_KEY_a, GDK_CONTROL_MASK,
                event::Key { "a", std::nullopt, qel_core::tree::KeyModifier::ControlKey } },
            { text, GDK_KEY_KP_Up, GdkModifierType(0), event::Key { "ArrowUp", std::nullopt, {} } },
            { text, GDK_KEY_Shift_L, GDK_SHIFT_MASK, std::nullopt },
        };
        for (const Case& c : cases) {
            app.events.clear();
            bool taken = canvas_key_pressed(c.node, nullptr, nullptr, c.keyval, c.state);
            // The return value and the log must agree: true exactly when a key was sent, so a key
            // the canvas ignores stays available to other handlers.
            EXPECT_EQ(taken, c.sent.has_value()) << c.keyval;
            EXPECT_EQ(last_key_of(app, c.node), c.sent) << c.keyval;
        }

        EXPECT_FALSE(canvas_takes_text(keys));
        EXPECT_TRUE(canvas_takes_text(text));
        // A commit of one character names the key after it; a longer one, such as "ab", has an
        // empty name and carries just the text. Length is counted in characters, not bytes: the
        // last non-empty case is four bytes long yet counts as one. An empty commit sends nothing.
        const std::pair<std::string, std::optional<event::Key>> commits[] = {
            { "é", event::Key { "é", "é", {} } },
            { "ab", event::Key { "", "ab", {} } },
            { "€", event::Key { "€", "€", {} } },
            { "\xF0\x9F\x98\x80", event::Key { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", {} } },
            { "", std::nullopt },
        };
        for (const auto& [committed, sent] : commits) {
            app.events.clear();
            canvas_text_committed(text, committed);
            EXPECT_EQ(last_key_of(app, text), sent) << committed;
        }
        app.events.clear();
        // This node takes keys but not text, so even a single character that could name a key is
        // dropped.
        canvas_text_committed(keys, "é");
        EXPECT_TRUE(app.events.empty()) << "a node that takes no text gets no committed text";
    });
}

TEST(GtkInputHandlers, ControlsSubmitOnReturnAndKeypadEnterButNotWithShift)
{
    run_app("input-control-keys", [](App& app) {
        uint64_t node = input_test_node(4, false, false);
        // Control does not stop a submit, Shift does. ISO_Enter is not treated as an Enter key
        // here, and an ordinary letter is left alone.
        const std::pair<std::pair<guint, GdkModifierType>, bool> cases[] = {
            { { GDK_KEY_Return, GdkModifierType(0) }, true },
            { { GDK_KEY_KP_Enter, GdkModifierType(0) }, true },
            { { GDK_KEY_Return, GDK_CONTROL_MASK }, true },
            { { GDK_KEY_Return, GDK_SHIFT_MASK }, false },
            { { GDK_KEY_KP_Enter, GDK_SHIFT_MASK }, false },
            { { GDK_KEY_ISO_Enter, GdkModifierType(0) }, false },
            { { GDK_KEY_a, GdkModifierType(0) }, false },
        };
        for (const auto& [key, submits] : cases) {
            app.events.clear();
            EXPECT_EQ(control_key_pressed(node, key.first, key.second), submits) << key.first;
            // Submits are counted by the payload's index in the event variant, so a handler that
            // claimed the key without sending, or sent twice, would fail.
            EXPECT_EQ(events_of_kind(app, EventPayload(event::Submit {}).index()), submits ? 1u : 0u) << key.first;
        }
    });
}

// The bytes a content provider gives for the MIME type, read through its own writer.
std::optional<std::vector<uint8_t>> provided_bytes(GdkContentProvider* provider, const char* mime_type)
{
    GOutputStream* out = g_memory_output_stream_new_resizable();
    struct Read {
        bool done { false };
        bool ok { false };
    } read;
    // The callback captures nothing, as a C function pointer demands, so the outcome travels
    // through the Read struct passed as user data.
    gdk_content_provider_write_mime_type_async(
        provider, mime_type, out, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Read*>(data);
            r->ok = gdk_content_provider_write_mime_type_finish(GDK_CONTENT_PROVIDER(source), result, nullptr);
            r->done = true;
        },
        &read);
    spin_until([&] { return read.done; });
    std::optional<std::vector<uint8_t>> bytes;
    if (read.ok) {
        g_output_stream_close(out, nullptr, nullptr);
        auto* data = static_cast<const uint8_t*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(out)));
        // The stream owns its buffer, so the bytes are copied before the stream is released below.
        bytes = std::vector<uint8_t>(data, data + g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(out)));
    }
    g_object_unref(out);
    return bytes;
}

// Lists the provider's MIME types in the order it offers them. That order matters to the caller,
// which expects the whole transfer ahead of the single formats.
std::vector<std::string> provided_types(GdkContentProvider* provider)
{
    GdkContentFormats* formats = gdk_content_provider_ref_formats(provider);
    gsize count = 0;
    const char* const* types = gdk_content_formats_get_mime_types(formats, &count);
    std::vector<std::string> out(types, types + count);
    gdk_content_formats_unref(formats);
    return out;
}

qel_spec::SharedBytes bytes_of(std::string_view text)
{
    return qel_spec::make_shared_bytes(std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(GtkInputHandlers, TransferDragsOfferTheWholeTransferFirstThenTheFirstItemsFormats)
{
    run_app("input-transfer-drag", [](App& app) {
        GtkWidget* label = gtk_label_new("drag me");
        qel_fixed_put(app.widget(app.root()), label, 0, 0);
        GtkDragSource* source = gtk_drag_source_new();
        // The widget takes over the reference to the drag source, so the test does not release it;
        // it goes with the label.
        gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));

        // Two items, so the test can tell the whole transfer from the plain formats: "second" can
        // travel just inside the encoded whole, as the single formats come from the first item.
        qel_spec::TransferPayload payload {
            qel_spec::TransferItem {
                { { "text/plain", bytes_of("hello") }, { "text/html", bytes_of("<b>hello</b>") } } },
            qel_spec::TransferItem { { { "text/plain", bytes_of("second") } } },
        };
        std::vector<std::pair<double, double>> asked;
        // Stands in for the control's own source and notes the point it was asked about, which
        // shows that the drag's start point is passed on unchanged and asked for once.
        TransferSource transfer([&](double x, double y) -> std::optional<qel_spec::TransferPayload> {
            asked.emplace_back(x, y);
            return payload;
        });
        GdkContentProvider* provider = transfer_drag_prepare(source, transfer, 3.5, 4.5);
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(asked, (std::vector<std::pair<double, double>> { { 3.5, 4.5 } }));
        // A receiver that knows the toolkit's own type finds it first; others fall back to the
        // first item's text/plain and text/html, in the item's order.
        EXPECT_EQ(provided_types(provider),
            (std::vector<std::string> { std::string(qel_spec::transfer_mime_type), "text/plain", "text/html" }));
        std::optional<std::vector<uint8_t>> whole = provided_bytes(provider, qel_spec::transfer_mime_type.data());
        ASSERT_TRUE(whole);
        // The bytes under the toolkit's type are the encoding of the full payload, both items
        // included.
        EXPECT_EQ(whole, qel_spec::encode_transfer_payload(payload));
        EXPECT_EQ(provided_bytes(provider, "text/html"), *bytes_of("<b>hello</b>"));
        // The prepare call returned a reference that belongs to the caller.
        g_object_unref(provider);

        // Nothing to drag there, or a transfer that cannot be encoded: no drag starts.
        EXPECT_EQ(transfer_drag_prepare(source,
                      TransferSource([](double, double) { return std::optional<qel_spec::TransferPayload>(); }), 0, 0),
            nullptr);
        // "not a type" has no slash and so is no MIME type. Encoding the payload fails, and the
        // prepare call gives null as it does for an empty answer.
        qel_spec::TransferPayload unusable { qel_spec::TransferItem { { { "not a type", bytes_of("x") } } } };
        EXPECT_EQ(
            transfer_drag_prepare(source,
                TransferSource([&](double, double) { return std::optional<qel_spec::TransferPayload>(unusable); }), 0,
                0),
            nullptr);
        qel_fixed_remove(app.widget(app.root()), label);
    });
}

TEST(GtkInputHandlers, AClickedCanvasTakesRealKeysAndTypedText)
{
    run_app("input-canvas-real", [](App& app) {
        GtkWidget* canvas = gtk_drawing_area_new();
        gtk_widget_set_size_request(canvas, 120, 80);
        qel_fixed_put(app.widget(app.root()), canvas, 20, 20);
        uint64_t node = input_test_node(5, true, true);
        attach_canvas_input(canvas, node);
        // A click needs the canvas on screen at its real size: before it is mapped and laid out,
        // the point (60, 40) would not fall inside it.
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(canvas) && gtk_widget_get_width(canvas) >= 120; }));

        click_widget_at(app, canvas, 60, 40);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_has_focus(canvas); })) << "a press focuses the canvas";
        // The keyboard goes to whichever window has the X focus; tests beside this one may take it between tries.
        auto sent = [&](const std::string& keys, const event::Key& expected) {
            // Clears the log before each try, so a key left from an earlier try or an earlier call
            // cannot pass for the expected one. Gives up after three tries.
            for (int attempt = 0; attempt < 3; ++attempt) {
                app.events.clear();
                press_keys(app, keys);
                if (spin_until([&] { return last_key_of(app, node) == expected; }, 2))
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(sent("KP_Up", event::Key { "ArrowUp", std::nullopt, {} }));
        // A letter goes through the input method, which commits it as text.
        EXPECT_TRUE(sent("x", event::Key { "x", "x", {} }));
        qel_fixed_remove(app.widget(app.root()), canvas);
        // The marks live in registries outside the app, so they are dropped by hand once the
        // canvas is gone.
        qel_spec::forget_node(NodeId::from_word(node));
    });
}

// The window's key handling takes real key presses and keys pressed on a node in the window alike, each handler in
// turn until one takes the key; a taken key never reaches the node.
TEST(GtkInputHandlers, TheWindowsKeyHandlersTakeRealKeysAndKeysPressedOnANode)
{
    run_app("input-window-keys", [](App& app) {
        LabelProps props = label_props_of("keys");
        NodeId label = build("qel.label", qel::ErasedRef::of(props));
        attach(app.root(), label);
        std::vector<event::Key> node_got;
        // A handler on the label records the keys that get through to it, which shows below
        // whether the window kept a key or passed it on.
        with_tree([&](NativeTree& tree) {
            tree.add_node_handler(label, qel_core::tree::NodeHandler([&](const qel_core::tree::NodeEventValue& value) {
                if (const auto* key = std::get_if<event::Key>(&value))
                    node_got.push_back(*key);
            }));
        });
        std::vector<std::string> log;
        // Logs the key and refuses it, so the next handler must be asked as well.
        add_window_key_handler(GTK_WIDGET(app.window), [&](const event::Key& key) {
            log.push_back("first " + key.name);
            return false;
        });
        // Takes Ctrl+T and nothing else. Both name and modifiers are compared, so a plain t would
        // pass through.
        add_window_key_handler(GTK_WIDGET(app.window), [&](const event::Key& key) {
            log.push_back("second " + key.name);
            return key.name == "t" && key.modifiers == qel_core::tree::KeyModifier::ControlKey;
        });
        // Connects key presses on nodes to the window's handlers: press_key offers a key to this
        // function before the node gets it.
        qel_core::tree::install_window_keys(&offer_key_to_window);

        const event::Key control_t { "t", std::nullopt, qel_core::tree::KeyModifier::ControlKey };
        qel_core::tree::press_key(label.word(), control_t);
        // Both handlers were asked in the order they were added. The second took the key, so the
        // label got nothing.
        EXPECT_EQ(log, (std::vector<std::string> { "first t", "second t" }));
        EXPECT_TRUE(node_got.empty());
        log.clear();
        qel_core::tree::press_key(label.word(), event::Key { "Tab", std::nullopt, {} });
        EXPECT_EQ(log, (std::vector<std::string> { "first Tab", "second Tab" }));
        // Neither handler wants Tab, so after both were asked it arrives at the label, once and
        // unchanged.
        EXPECT_EQ(node_got, (std::vector<event::Key> { { "Tab", std::nullopt, {} } }));

        // A node whose widget is in no window has no window keys.
        NodeId loose = build("qel.label", qel::ErasedRef::of(props));
        // The label is built but not attached. The key is Ctrl+T, which the second handler would
        // take, so false shows that no handler was found for the node.
        EXPECT_FALSE(offer_key_to_window(loose.word(), control_t));
        with_tree([&](NativeTree& tree) { tree.remove_node(loose); });

        // The keyboard's Ctrl+T reaches the same handlers as the same key. The keyboard goes to whichever window has
        // the X focus; tests beside this one may take it between tries.
        bool taken = false;
        for (int attempt = 0; attempt < 3 && !taken; ++attempt) {
            log.clear();
            press_keys(app, "ctrl+t");
            // Waiting for the second handler's entry is enough, as it is asked after the first.
            // The exact comparison after the loop then shows that one press runs through each
            // handler once.
            taken = spin_until([&] { return std::find(log.begin(), log.end(), "second t") != log.end(); }, 2);
        }
        EXPECT_TRUE(taken);
        EXPECT_EQ(log, (std::vector<std::string> { "first t", "second t" }));
        // Takes the hook out again, so that keys pressed on nodes later no longer go to this
        // window's handlers.
        qel_core::tree::install_window_keys({});
        with_tree([&](NativeTree& tree) { tree.remove_node(label); });
    });
}

// Every kind of text entry the user types into, under real keys: a key typed over a selection is reported once, with
// the text it ends up with, even when that is shorter than before; a key that only takes text away is reported all the
// same, and where Enter submits, the text it left is reported ahead of the submit.
TEST(GtkInputHandlers, EveryTextEntryReportsAKeyTypedOverASelectionAsOneChange)
{
    run_app("entries-typing-over-selection", [](App& app) {
        with_tree([&](NativeTree& t) { t.set_root_size(app.root(), 480, 320); });
        // One shape for widgets that differ in how text is set, how it is selected and where
        // changes are reported, so that the same typing cases can run over all of them.
        struct Entry {
            std::string name;
            GtkWidget* focus; // takes the focus and the keys
            std::function<void(const char*)> set_text;
            std::function<void(int, int)> select;
            std::function<std::vector<std::string>()> reports; // changed texts, and "<submit>" for a submit
            bool submits;
        };
        // Makes a reader for one node's reports. It reads the log anew at each call, so clearing
        // app.events resets it, and it keeps changes and submits in one list so that their order
        // can be checked.
        auto node_reports = [&](NodeId node) {
            return [&app, node] {
                std::vector<std::string> out;
                for (auto& [target, payload] : app.events) {
                    if (target != node.word())
                        continue;
                    if (auto* changed = std::get_if<event::TextChanged>(&payload))
                        out.push_back(changed->text);
                    else if (std::holds_alternative<event::Submit>(payload))
                        out.push_back("<submit>");
                }
                return out;
            };
        };
        // Covers the entries whose focus widget is a GtkEditable. The closures hold a borrowed
        // pointer, so the widget has to stay in the window while the entry is in use.
        auto editable_entry = [&](std::string name, GtkWidget* widget,
                                  std::function<std::vector<std::string>()> reports, bool submits) {
            GtkEditable* editable = GTK_EDITABLE(widget);
            return Entry { std::move(name), widget,
                [editable](const char* text) { gtk_editable_set_text(editable, text); },
                [editable](int start, int end) { gtk_editable_select_region(editable, start, end); },
                std::move(reports), submits };
        };
        std::vector<Entry> entries;

        TextFieldProps field_props;
        NodeId field = build("qel.text_field", qel::ErasedRef::of(field_props));
        attach(app.root(), field);
        entries.push_back(editable_entry("text field", app.widget(field), node_reports(field), true));

        // The search field and the combo box report to the node each was built for.
        LabelProps owner_props = label_props_of("owner");
        // This label is not attached; it just lends its node word, under which the search field's
        // events are logged.
        NodeId search_owner = build("qel.label", qel::ErasedRef::of(owner_props));
        controls::SearchProps search_props;
        GtkWidget* search_field
            = controls::searchfield_renderer_entry().build(qel::ErasedRef::of(search_props), search_owner.word());
        qel_fixed_put(app.widget(app.root()), search_field, 0, 40);
        entries.push_back(editable_entry("search field", search_field, node_reports(search_owner), false));
        NodeId combo_owner = build("qel.label", qel::ErasedRef::of(owner_props));
        controls::ComboProps combo_props { { "Alpha", "Beta" }, "", "" };
        GtkWidget* combo
            = controls::combobox_renderer_entry().build(qel::ErasedRef::of(combo_props), combo_owner.word());
        qel_fixed_put(app.widget(app.root()), combo, 0, 80);
        // Keys and selection belong to the entry inside the combo box, so its child is used and
        // not the combo box itself.
        entries.push_back(editable_entry(
            "combo box", gtk_combo_box_get_child(GTK_COMBO_BOX(combo)), node_reports(combo_owner), false));

        qel_core::tree::NavNodeProps nav_props;
        nav_props.presentation = qel_core::tree::NavPresentation::Split;
        qel_core::tree::NavSearchSnapshot search;
        search.mode = qel_core::tree::NavSearchMode::Inline;
        nav_props.search = search;
        NodeId nav = build("qel.nav", qel::ErasedRef::of(nav_props));
        attach(app.root(), nav);
        relayout();
        // The search entry is made inside the navigation widget, so it is looked up by type below
        // the node's widget, once the layout has run.
        GtkWidget* nav_search = widget_below(app.widget(nav), [](GtkWidget* w) { return GTK_IS_SEARCH_ENTRY(w); });
        ASSERT_TRUE(nav_search);
        entries.push_back(editable_entry("library search", nav_search, node_reports(nav), true));

        TextAreaProps area_props;
        NodeId area = build("qel.text_area", qel::ErasedRef::of(area_props));
        attach(app.root(), area);
        relayout();
        GtkWidget* view = widget_below(app.widget(area), [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); });
        ASSERT_TRUE(view);
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
        // A text view is not a GtkEditable, so text and selection go through its buffer. It does
        // not submit, as Enter belongs to the text there.
        entries.push_back(
            Entry { "text area", view, [buffer](const char* text) { gtk_text_buffer_set_text(buffer, text, -1); },
                [buffer](int start, int end) {
                    GtkTextIter from, to;
                    gtk_text_buffer_get_iter_at_offset(buffer, &from, start);
                    gtk_text_buffer_get_iter_at_offset(buffer, &to, end);
                    // The insertion point goes to the end and the other bound to the start. For an
                    // empty range such as 5..5 both are at the end of the text, where BackSpace
                    // removes the last letter.
                    gtk_text_buffer_select_range(buffer, &to, &from);
                },
                node_reports(area), false });

        // The toolbar reports to the item's handler.
        qel_core::toolbar::ToolbarItem find;
        find.spec.id = "find";
        find.spec.label = "Find";
        find.spec.kind = qel_spec::toolbar_kind::Search {};
        // The number the toolbar's events carry back as toolbar_id; the reader below picks out
        // this item's events by it.
        find.handler = 43;
        auto header = std::make_shared<qel_core::tree::HeaderItems>(
            qel_core::tree::HeaderItems { { qel_core::toolbar::op::Insert { find, 0 } } });
        ASSERT_TRUE(with_tree([&](NativeTree& t) { return t.set_header_items(app.root(), header); }));
        auto toolbar = toolbar_record(app.window);
        // The toolbar's widgets are kept by item id, so the search box is found under "find".
        ASSERT_TRUE(toolbar && toolbar->widgets.contains("find"));
        entries.push_back(editable_entry(
            "toolbar search", toolbar->widgets.at("find").get(),
            [&app] {
                std::vector<std::string> out;
                for (auto& [node, payload] : app.events) {
                    auto* item = std::get_if<event::ToolbarItem>(&payload);
                    // An event without an update, or with one of another type, gives null here and
                    // is skipped, as are events of other toolbar items.
                    auto* box
                        = item && item->update ? item->update->downcast<qel_core::toolbar::ToolbarEventBox>() : nullptr;
                    if (!box || item->toolbar_id != 43)
                        continue;
                    if (auto* text = std::get_if<qel_core::toolbar::event::Text>(&box->event))
                        out.push_back(text->text);
                    else if (std::holds_alternative<qel_core::toolbar::event::Activated>(box->event))
                        out.push_back("<submit>");
                }
                return out;
            },
            true));
        // A widget that is not mapped cannot take the keyboard focus, so the typing waits until
        // the whole set is on screen.
        ASSERT_TRUE(spin_until([&] {
            return std::ranges::all_of(entries, [](const Entry& entry) { return gtk_widget_get_mapped(entry.focus); });
        }));

        // Text the user gives an entry, once it is reported (a search field reports it after its search delay).
        auto set_text = [&](const Entry& entry, const char* text) {
            app.events.clear();
            entry.set_text(text);
            ASSERT_TRUE(spin_until([&] { return !entry.reports().empty(); }));
            app.events.clear();
        };
        struct Typing {
            int start;
            int end;
            const char* keys;
            std::vector<std::string> reported;
        };
        // Offsets into "Gamma". Typing m over 2..5 replaces "mma" and leaves "Gam"; BackSpace at
        // 5..5 leaves "Gamm", and over 1..5 leaves "G". Typing over a selection is a deletion and
        // an insertion inside GTK, but the half-way text, such as "" before "w", must not be
        // reported.
        const Typing typings[] = {
            { 0, 5, "w", { "w" } },
            { 2, 5, "m", { "Gam" } },
            { 5, 5, "BackSpace", { "Gamm" } },
            { 1, 5, "BackSpace", { "G" } },
        };
        for (const Entry& entry : entries) {
            for (const Typing& typing : typings) {
                SCOPED_TRACE(entry.name + ", " + typing.keys + " over " + std::to_string(typing.start) + ".."
                    + std::to_string(typing.end));
                set_text(entry, "Gamma");
                gtk_widget_grab_focus(entry.focus);
                // The selection comes after the focus, because an entry may select its whole text
                // when it grabs the focus, which would undo the range set here.
                entry.select(typing.start, typing.end);
                spin_for(20);
                app.events.clear();
                press_keys(app, typing.keys);
                ASSERT_TRUE(spin_until([&] { return !entry.reports().empty(); }));
                // Goes on a little after the first report, so that a second one for the same key
                // would show up in the exact comparison.
                spin_for(50);
                EXPECT_EQ(entry.reports(), typing.reported);
            }
            if (!entry.submits)
                continue;
            // Enter in the same turn of the loop as a deletion.
            SCOPED_TRACE(entry.name + ", a submit right after a deletion");
            set_text(entry, "Gamma");
            // Deletes the whole text and activates with no loop turn between them. A report put
            // off to a later turn must therefore be sent before the submit, or the submit would
            // come first and the receiver would act on the old text. The cast holds because the
            // text area, the one entry that is not editable in this sense, was skipped above.
            gtk_editable_delete_text(GTK_EDITABLE(entry.focus), 0, -1);
            g_signal_emit_by_name(entry.focus, "activate");
            spin_for(20);
            // The empty text is a change like any other and is reported ahead of the submit, once.
            EXPECT_EQ(entry.reports(), (std::vector<std::string> { "", "<submit>" }));
        }
    });
}

} // namespace

TEST(GtkInputHandlers, ASliderStepsByAThousandthOfItsRangeAndNeverByLessThanAHairline)
{
    run_app("input-slider-step", [](App& app) {
        struct Case {
            double min, max, step;
        };
        // The step is (max − min) / 1000 with a floor of 1e-9: 0..50 gives 0.05 and −1..1 gives
        // 0.002. An empty range gives 0 and the reversed 5..2 gives −0.003, so both end at the
        // floor and the step stays positive.
        for (const Case& c :
            { Case { 0, 50, 0.05 }, Case { 0, 0, 1e-9 }, Case { 5, 2, 1e-9 }, Case { -1, 1, 0.002 } }) {
            qel_core::tree::SliderProps props;
            props.min = c.min;
            props.max = c.max;
            NodeId slider = build("qel.slider", qel::ErasedRef::of(props));
            attach(app.root(), slider);
            // The step is read from the adjustment of the built widget, which is a GtkRange, and
            // so checks what GTK will really use.
            GtkAdjustment* adjustment = gtk_range_get_adjustment(GTK_RANGE(app.widget(slider)));
            EXPECT_DOUBLE_EQ(gtk_adjustment_get_step_increment(adjustment), c.step) << c.min << ".." << c.max;
            // Removes the slider before the next case, so that one slider is in the tree at a
            // time.
            with_tree([&](NativeTree& t) { t.remove_node(slider); });
        }
    });
}
