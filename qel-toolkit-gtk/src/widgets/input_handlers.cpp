#include "qel_toolkit_gtk/input_handlers.hpp"

#include "qel_base/saturating_cast.hpp"
#include "qel_spec/node_registry.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/transfer_drop.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <string>
#include <vector>

namespace qel_toolkit_gtk {

namespace event = qel_core::tree::event;
using qel_spec::NodeId;

namespace {

// Whether the text is exactly one UTF-8 sequence, judged by its lead byte.
bool is_one_character(std::string_view text)
{
    if (text.empty())
        return false;
    auto lead = static_cast<unsigned char>(text.front());
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return text.size() == length;
}

GdkContentProvider* bytes_provider(std::string_view mime_type, const void* data, size_t size)
{
    GBytes* bytes = g_bytes_new(data, size);
    GdkContentProvider* provider = gdk_content_provider_new_for_bytes(std::string(mime_type).c_str(), bytes);
    g_bytes_unref(bytes);
    return provider;
}

// A key controller in the capture phase whose "key-pressed" goes to `handler` with the masked state; the key is
// consumed when the handler takes it.
void attach_capture_keys(GtkWidget* widget, uint64_t node, bool (*handler)(uint64_t, guint, GdkModifierType))
{
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connect_signal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(keys, "key-pressed",
        gboolean(FALSE), [node, handler](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state) {
            return gboolean(handler(node, keyval, GdkModifierType(state & key_state_mask)) ? TRUE : FALSE);
        });
    gtk_widget_add_controller(widget, keys);
}

} // namespace

bool text_field_key_pressed(uint64_t node, guint keyval, GdkModifierType state)
{
    std::optional<std::string> name = text_field_key_name(keyval);
    if (!name || !qel_spec::accepts_navigation_key(NodeId::from_word(node), *name, key_modifiers(state).byte()))
        return false;
    toolkit_dispatch_event(node, event::Key { std::move(*name), std::nullopt, {} });
    return true;
}

void attach_text_field_keys(GtkWidget* entry, uint64_t node)
{
    attach_capture_keys(entry, node, text_field_key_pressed);
}

bool canvas_takes_text(uint64_t node)
{
    return qel_spec::spec_sets_contain(NodeId::from_word(node));
}

bool canvas_key_pressed(uint64_t node, GtkIMContext* im, GdkEvent* event, guint keyval, GdkModifierType state)
{
    NodeId id = NodeId::from_word(node);
    if (!qel_spec::is_key_node(id))
        return false;
    if (qel_spec::spec_sets_contain(id)) {
        if (im && event && gtk_im_context_filter_keypress(im, event))
            return true;
        std::optional<KeyDescription> key = key_event_from_gdk(keyval, state);
        if (!key)
            return false;
        toolkit_dispatch_event(node, event::Key { std::move(key->key), std::move(key->text), key->modifiers });
        return true;
    }
    std::optional<std::string> name = navigation_key_from_gdk(keyval, state);
    if (!name)
        return false;
    toolkit_dispatch_event(node, event::Key { std::move(*name), std::nullopt, key_modifiers(state) });
    return true;
}

void canvas_text_committed(uint64_t node, std::string_view text)
{
    if (text.empty() || !canvas_takes_text(node))
        return;
    std::string name = is_one_character(text) ? std::string(text) : std::string();
    toolkit_dispatch_event(node, event::Key { std::move(name), std::string(text), {} });
}

void attach_canvas_input(GtkWidget* canvas, uint64_t node)
{
    // Only a canvas that takes keys is a stop of the window's Tab order: most are drawn shapes (a tab's mark, a card's
    // outline), where the focus would only vanish from sight. Its piece may say so after the build, before it shows.
    auto takes_keys = [node](GtkWidget* widget) {
        gtk_widget_set_focusable(widget, qel_spec::is_key_node(NodeId::from_word(node)));
    };
    takes_keys(canvas);
    connect_signal<void(GtkWidget*)>(canvas, "map", takes_keys);
    GtkGesture* press = gtk_gesture_click_new();
    connect_signal<void(GtkGestureClick*, int, double, double)>(
        press, "pressed", [](GtkGestureClick* gesture, int, double, double) {
            gtk_widget_grab_focus(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture)));
        });
    gtk_widget_add_controller(canvas, GTK_EVENT_CONTROLLER(press));

    GtkIMContext* im = gtk_im_multicontext_new();
    gtk_im_context_set_client_widget(im, canvas);
    connect_signal<void(GtkIMContext*, const char*)>(
        im, "commit", [node](GtkIMContext*, const char* text) { canvas_text_committed(node, text ? text : ""); });

    // The input method has the focus only while the canvas has it and its node takes text.
    GtkEventController* focus = gtk_event_controller_focus_new();
    connect_signal<void(GtkEventControllerFocus*)>(focus, "enter", [node, im](GtkEventControllerFocus*) {
        if (canvas_takes_text(node))
            gtk_im_context_focus_in(im);
    });
    connect_signal<void(GtkEventControllerFocus*)>(focus, "leave", [im](GtkEventControllerFocus*) {
        gtk_im_context_reset(im);
        gtk_im_context_focus_out(im);
    });
    gtk_widget_add_controller(canvas, focus);

    // The key handler gives events to the input method itself, and only while the node takes text.
    GtkEventController* keys = gtk_event_controller_key_new();
    connect_signal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(keys, "key-pressed",
        gboolean(FALSE), [node, im](GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state) {
            GdkEvent* current = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
            return gboolean(
                canvas_key_pressed(node, im, current, keyval, GdkModifierType(state & key_state_mask)) ? TRUE : FALSE);
        });
    gtk_widget_add_controller(canvas, keys);
    // The handlers above hold the input method for as long as the canvas lives.
    g_object_set_data_full(G_OBJECT(canvas), "qel-canvas-input-method", im, g_object_unref);
}

bool control_key_pressed(uint64_t node, guint keyval, GdkModifierType state)
{
    if ((keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter) || (state & GDK_SHIFT_MASK))
        return false;
    toolkit_dispatch_event(node, event::Submit {});
    return true;
}

void attach_control_keys(GtkWidget* widget, uint64_t node)
{
    attach_capture_keys(widget, node, control_key_pressed);
}

void drag_icon_from_widget(GtkDragSource* source, GtkWidget* widget, double x, double y)
{
    GObjectPtr<GdkPaintable> icon = adopt_object(gtk_widget_paintable_new(widget));
    gtk_drag_source_set_icon(source, icon.get(), qel::saturating_cast<int>(x), qel::saturating_cast<int>(y));
}

GdkContentProvider* transfer_drag_prepare(GtkDragSource* source, const TransferSource& transfer, double x, double y)
{
    std::optional<qel_spec::TransferPayload> payload = transfer(x, y);
    if (!payload)
        return nullptr;
    std::optional<std::vector<uint8_t>> encoded = qel_spec::encode_transfer_payload(*payload);
    if (!encoded)
        return nullptr;
    // Framework drop targets take the whole transfer; other applications the first item in its own formats.
    std::vector<GdkContentProvider*> providers;
    providers.push_back(bytes_provider(qel_spec::transfer_mime_type, encoded->data(), encoded->size()));
    if (!payload->empty()) {
        for (const qel_spec::Representation& representation : payload->front().representations) {
            const std::vector<uint8_t>* data = representation.data.get();
            providers.push_back(
                bytes_provider(representation.mime_type, data ? data->data() : nullptr, data ? data->size() : 0));
        }
    }
    if (GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(source)))
        drag_icon_from_widget(source, widget, x, y);
    // Drop targets of this application judge the whole transfer while it hovers.
    set_local_drag_transfer(std::move(*payload));
    return gdk_content_provider_new_union(providers.data(), providers.size());
}

void attach_transfer_drag_source(GtkWidget* widget, TransferSource transfer)
{
    GtkDragSource* drag = gtk_drag_source_new();
    gtk_drag_source_set_actions(drag, GDK_ACTION_COPY);
    connect_signal<GdkContentProvider*(GtkDragSource*, double, double)>(drag, "prepare",
        static_cast<GdkContentProvider*>(nullptr),
        [transfer = std::move(transfer)](
            GtkDragSource* source, double x, double y) { return transfer_drag_prepare(source, transfer, x, y); });
    connect_signal<void(GtkDragSource*, GdkDrag*, gboolean)>(
        drag, "drag-end", [](GtkDragSource*, GdkDrag*, gboolean) { set_local_drag_transfer(std::nullopt); });
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(drag));
}

} // namespace qel_toolkit_gtk
