#include "qel_base/color_channel.hpp"
#include "qel_base/log.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_spec/color.hpp"
#include "qel_spec/node_registry.hpp"
#include "qel_spec/placeholder.hpp"
#include "qel_toolkit_gtk/accessibility.hpp"
#include "qel_toolkit_gtk/icons.hpp"
#include "qel_toolkit_gtk/input_handlers.hpp"
#include "qel_toolkit_gtk/lists.hpp"
#include "qel_toolkit_gtk/menus.hpp"
#include "qel_toolkit_gtk/nav_views.hpp"
#include "qel_toolkit_gtk/navigation_menu.hpp"
#include "qel_toolkit_gtk/registries.hpp"
#include "qel_toolkit_gtk/renderers.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

constexpr std::array<std::string_view, 25> kind_names = { "qel.container", "qel.label", "qel.button", "qel.toggle",
    "qel.slider", "qel.text_field", "qel.text_area", "qel.picker", "qel.divider", "qel.scroll", "qel.image",
    "qel.progress", "qel.canvas", "qel.nav", "qel.nav_page", "qel.nav_menu", "qel.list", "qel.list_cell", "qel.tree",
    "qel.cover", "qel.inspector", "qel.inspector_pane", "qel.split", "qel.split_pane", "qel.list_item" };

GtkWidget* reported_placeholder(std::string_view kind)
{
    qel_spec::report_placeholder(kind, "gtk");
    return placeholder_label(kind);
}

// A widget's own CSS class with its own provider, attached to that widget's style alone: a provider added to the
// display would lengthen every widget's style lookup and restyle every window each time a surface changes colour, and
// a list's rows change theirs on every reload. The provider leaves the widget when the entry goes (the widget
// released, or finalised with it).
struct SurfaceProvider {
    GObjectPtr<GtkCssProvider> provider;
    WeakObject widget;
    std::string class_name;
    std::string css; // what the provider holds
    SurfaceProvider(GObjectPtr<GtkCssProvider> added, GtkWidget* owner, std::string name)
        : provider(std::move(added))
        , widget(owner)
        , class_name(std::move(name))
    { }
    SurfaceProvider(const SurfaceProvider&) = delete;
    SurfaceProvider& operator=(const SurfaceProvider&) = delete;
    ~SurfaceProvider()
    {
        if (GObjectPtr<GObject> owner = widget.get())
            style_context_remove(GTK_WIDGET(owner.get()), provider.get());
    }

    static void style_context_add(GtkWidget* owner, GtkCssProvider* added)
    {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_add_provider(
            gtk_widget_get_style_context(owner), GTK_STYLE_PROVIDER(added), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    static void style_context_remove(GtkWidget* owner, GtkCssProvider* removed)
    {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_remove_provider(gtk_widget_get_style_context(owner), GTK_STYLE_PROVIDER(removed));
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
};

WidgetRegistry<std::shared_ptr<SurfaceProvider>>& surface_providers()
{
    static thread_local WidgetRegistry<std::shared_ptr<SurfaceProvider>> registry;
    return registry;
}

} // namespace

GObjectPtr<GtkCssProvider> surface_provider_get(GtkWidget* widget)
{
    if (auto entry = surface_providers().get(widget))
        return (*entry)->provider;
    return {};
}

void apply_surface_style(GtkWidget* widget, const std::optional<Rgba>& colour, bool clip, double radius)
{
    std::shared_ptr<SurfaceProvider> surface = surface_providers().get(widget).value_or(nullptr);
    if (!surface) {
        std::string class_name = fmt::format("qel-surface-{}", reinterpret_cast<uintptr_t>(widget));
        surface = std::make_shared<SurfaceProvider>(adopt_object(gtk_css_provider_new()), widget, class_name);
        gtk_widget_add_css_class(widget, class_name.c_str());
        SurfaceProvider::style_context_add(widget, surface->provider.get());
        surface_providers().insert(widget, surface);
    }
    std::string rules;
    if (colour) {
        rules += fmt::format("background-color: rgba({},{},{},{});", qel::color_channel_byte(colour->r),
            qel::color_channel_byte(colour->g), qel::color_channel_byte(colour->b), std::clamp(colour->a, 0.0, 1.0));
    }
    if (radius > 0)
        rules += fmt::format("border-radius: {}px;", radius);
    // Loading restyles the widget: the same rules again are left alone.
    std::string css = fmt::format(".{} {{ {} }}", surface->class_name, rules);
    if (css != surface->css) {
        gtk_css_provider_load_from_data(surface->provider.get(), css.c_str(), -1);
        surface->css = std::move(css);
    }
    if (clip)
        gtk_widget_set_overflow(widget, GTK_OVERFLOW_HIDDEN);
}

namespace {

// The "qel.container" props as the pieces fill them: number is the corner radius, flag_a the clip flag and flag_b
// the surface style (0 card, 1 background, any other plain: the background colour, radius and clip as given).
GtkWidget* build_container(qel::ErasedRef props)
{
    GtkWidget* fixed = gtk_fixed_new();
    auto* p = props.downcast<ContainerProps>();
    if (!p)
        return fixed;
    double radius = p->radius;
    bool clip = p->clip;
    if (p->style == SurfaceStyle::Card) {
        gtk_widget_add_css_class(fixed, "card");
    } else if (p->style == SurfaceStyle::Background) {
        gtk_widget_add_css_class(fixed, "background");
        if (radius > 0 || clip)
            apply_surface_style(fixed, std::nullopt, clip, radius);
    } else if (radius > 0 || p->background || clip) {
        apply_surface_style(fixed, p->background, clip, radius);
    }
    return fixed;
}

GtkWidget* build_label(const LabelProps& props, uint64_t node)
{
    GtkWidget* widget = gtk_label_new(props.text.c_str());
    GtkLabel* label = GTK_LABEL(widget);
    static constexpr float xalign[] = { 0.0f, 0.5f, 1.0f };
    static constexpr GtkJustification justify[] = { GTK_JUSTIFY_LEFT, GTK_JUSTIFY_CENTER, GTK_JUSTIFY_RIGHT };
    // Indexed by the alignment's number; a byte past the last aligns to the end.
    size_t align = std::min<size_t>(size_t(props.alignment), size_t(TextAlignment::Trailing));
    gtk_label_set_xalign(label, xalign[align]);
    gtk_label_set_justify(label, justify[align]);
    gtk_label_set_yalign(label, 0);
    gtk_label_set_wrap(label, props.wrap);
    if (!props.wrap)
        gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
    gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    label_apply_style(label, props.font, std::optional<std::optional<Rgba>>(props.colour));
    if (props.dim)
        gtk_widget_add_css_class(widget, "dim-label");
    label_set_text(label, props.text, props.runs);
    connect_signal<gboolean(GtkLabel*, const char*)>(
        widget, "activate-link", gboolean(TRUE), [node](GtkLabel*, const char* uri) {
            toolkit_dispatch_event(node, event::LinkActivated { uri ? uri : "" });
            return gboolean(TRUE);
        });
    return widget;
}

void connect_focus_reports(GtkWidget* widget, uint64_t node)
{
    GtkEventController* focus = gtk_event_controller_focus_new();
    connect_signal<void(GtkEventControllerFocus*)>(
        focus, "enter", [node](GtkEventControllerFocus*) { toolkit_dispatch_event(node, event::Focus { 1 }); });
    connect_signal<void(GtkEventControllerFocus*)>(
        focus, "leave", [node](GtkEventControllerFocus*) { toolkit_dispatch_event(node, event::Focus { 0 }); });
    gtk_widget_add_controller(widget, focus);
}

GtkWidget* build_button(const ButtonProps& props, uint64_t node)
{
    GtkWidget* widget = gtk_button_new_with_label(props.text.c_str());
    GtkButton* button = GTK_BUTTON(widget);
    button_apply_style(button, props.style);
    if (props.icon_name)
        button_set_content(button, props.text, props.icon_name, props.icon_only);
    else
        accessible_set_label(widget, props.text);
    gtk_widget_set_sensitive(widget, props.enabled != 0);
    if (props.flag)
        button_set_checked(button, true);
    connect_signal<void(GtkButton*)>(widget, "clicked", [node](GtkButton* clicked) {
        if (text_write_in_progress())
            return;
        // A button with a menu opens it instead of reporting the click.
        if (auto menu = button_menu_get(GTK_WIDGET(clicked))) {
            show_menu_below(GTK_WIDGET(clicked), menu->provider);
            return;
        }
        toolkit_dispatch_event(node, event::Activate {});
    });
    connect_focus_reports(widget, node);
    return widget;
}

GtkWidget* build_switch(const ToggleProps& props, uint64_t node)
{
    GtkWidget* widget = gtk_switch_new();
    gtk_switch_set_active(GTK_SWITCH(widget), props.on != 0);
    gtk_widget_set_sensitive(widget, props.enabled != 0);
    gtk_widget_set_valign(widget, GTK_ALIGN_CENTER);
    connect_signal<void(GtkSwitch*, GParamSpec*)>(widget, "notify::active", [node](GtkSwitch* s, GParamSpec*) {
        if (text_write_in_progress())
            return;
        toolkit_dispatch_event(node, event::SwitchChanged { uint8_t(gtk_switch_get_active(s) ? 1 : 0) });
    });
    return widget;
}

GtkWidget* build_scale(const SliderProps& props, uint64_t node)
{
    // A range needs room; the step comes from the range asked for: a thousandth of it, never below 1e-9.
    double max = props.max > props.min ? props.max : props.min + 1;
    double step = (props.max - props.min) / 1000;
    if (!(step >= 1e-9))
        step = 1e-9;
    GtkWidget* widget = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, props.min, max, step);
    gtk_scale_set_draw_value(GTK_SCALE(widget), FALSE);
    gtk_range_set_value(GTK_RANGE(widget), props.value);
    gtk_widget_set_sensitive(widget, props.enabled != 0);
    connect_signal<void(GtkRange*)>(widget, "value-changed", [node](GtkRange* range) {
        if (text_write_in_progress())
            return;
        toolkit_dispatch_event(node, event::RangeValue { gtk_range_get_value(range) });
    });
    // The value is committed when the user lets go. The scale's own click gesture claims every press, so a click
    // gesture of ours would never see the release; a capture-phase event watcher does.
    auto commit = [node](GtkEventController* controller) {
        if (text_write_in_progress())
            return;
        GtkWidget* scale = gtk_event_controller_get_widget(controller);
        toolkit_dispatch_event(node, event::RangeValueAlt { gtk_range_get_value(GTK_RANGE(scale)) });
    };
    GtkEventController* release = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(release, GTK_PHASE_CAPTURE);
    connect_signal<gboolean(GtkEventControllerLegacy*, GdkEvent*)>(
        release, "event", gboolean(FALSE), [commit](GtkEventControllerLegacy* controller, GdkEvent* event) {
            if (gdk_event_get_event_type(event) == GDK_BUTTON_RELEASE)
                commit(GTK_EVENT_CONTROLLER(controller));
            return gboolean(FALSE);
        });
    gtk_widget_add_controller(widget, release);
    GtkEventController* keys = gtk_event_controller_key_new();
    connect_signal<void(GtkEventControllerKey*, guint, guint, GdkModifierType)>(
        keys, "key-released", [commit](GtkEventControllerKey* controller, guint, guint, GdkModifierType) {
            commit(GTK_EVENT_CONTROLLER(controller));
        });
    gtk_widget_add_controller(widget, keys);
    return widget;
}

GtkWidget* build_entry(const TextFieldProps& props, uint64_t node)
{
    GtkWidget* widget = gtk_entry_new();
    {
        TextWriteScope writing;
        gtk_editable_set_text(GTK_EDITABLE(widget), props.text.c_str());
    }
    if (!props.placeholder.empty())
        gtk_entry_set_placeholder_text(GTK_ENTRY(widget), props.placeholder.c_str());
    gtk_widget_set_sensitive(widget, props.enabled != 0);
    connect_signal<void(GtkEditable*)>(widget, "changed", [node](GtkEditable* editable) {
        if (text_write_in_progress())
            return;
        toolkit_dispatch_event(node, event::TextChanged { gtk_editable_get_text(editable) });
    });
    connect_signal<void(GtkEntry*)>(
        widget, "activate", [node](GtkEntry*) { toolkit_dispatch_event(node, event::Submit {}); });
    connect_focus_reports(widget, node);
    attach_text_field_keys(widget, node);
    return widget;
}

GtkWidget* build_scroll(const ScrollProps* props)
{
    GtkWidget* scrolled = gtk_scrolled_window_new();
    bool horizontal = props && props->horizontal;
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), horizontal ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER,
        horizontal ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), gtk_fixed_new());
    ToolkitState& state = toolkit_state();
    if (!state.scroll_css_installed) {
        if (GdkDisplay* display = gdk_display_get_default()) {
            GObjectPtr<GtkCssProvider> provider = adopt_object(gtk_css_provider_new());
            gtk_css_provider_load_from_data(provider.get(),
                "scrolledwindow.qel-scroll, scrolledwindow.qel-scroll > viewport { background: none; }", -1);
            gtk_style_context_add_provider_for_display(
                display, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            state.scroll_css_installed = true;
        }
    }
    gtk_widget_add_css_class(scrolled, "qel-scroll");
    return scrolled;
}

GtkWidget* build_progress(const ProgressProps& props)
{
    if (!props.fraction) {
        GtkWidget* spinner = gtk_spinner_new();
        int size = props.large ? 48 : 24;
        gtk_widget_set_size_request(spinner, size, size);
        spinner_update(spinner, props.animating);
        return spinner;
    }
    GtkWidget* bar = gtk_progress_bar_new();
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), *props.fraction);
    return bar;
}

void picture_apply(GtkPicture* picture, const ImageProps& props)
{
    GtkContentFit fit = props.fit == ContentFit::Fill ? GTK_CONTENT_FIT_COVER
        : props.fit == ContentFit::Stretch            ? GTK_CONTENT_FIT_FILL
                                                      : GTK_CONTENT_FIT_CONTAIN;
    gtk_picture_set_content_fit(picture, fit);
    if (auto* name = std::get_if<std::string>(&props.source)) {
        image_register(GTK_WIDGET(picture), *name, { props.fit, props.tint }, props.theme_tint);
        picture_set_image(picture, *name, props.tint, props.theme_tint);
    } else {
        image_forget(GTK_WIDGET(picture));
        picture_set_source(picture, ImageSource { props.source });
    }
}

// Whatever the node's kind: the class goes on the widget, and the frame goes where the widget's class has one.
void apply_widget_tweak(GtkWidget* widget, const WidgetTweak& tweak)
{
    if (tweak.add_style_class)
        gtk_widget_add_css_class(widget, tweak.add_style_class->c_str());
    if (tweak.has_frame && g_object_class_find_property(G_OBJECT_GET_CLASS(widget), "has-frame"))
        g_object_set(widget, "has-frame", gboolean(*tweak.has_frame), nullptr);
}

} // namespace

uint8_t native_kind_code(std::string_view kind)
{
    for (size_t i = 0; i < kind_names.size(); ++i)
        if (kind_names[i] == kind)
            return uint8_t(i);
    return 255;
}

GtkWidget* build_node_widget(
    const RendererRegistry& renderers, std::string_view kind, qel::ErasedRef props, uint64_t node)
{
    GtkWidget* widget = nullptr;
    switch (native_kind_code(kind)) {
    case 0:
        widget = build_container(props);
        break;
    case 1:
        widget = props.downcast<LabelProps>() ? build_label(*props.downcast<LabelProps>(), node)
                                              : reported_placeholder(kind);
        break;
    case 2:
        widget = props.downcast<ButtonProps>() ? build_button(*props.downcast<ButtonProps>(), node)
                                               : reported_placeholder(kind);
        break;
    case 3:
        widget = props.downcast<ToggleProps>() ? build_switch(*props.downcast<ToggleProps>(), node)
                                               : reported_placeholder(kind);
        break;
    case 4:
        widget = props.downcast<SliderProps>() ? build_scale(*props.downcast<SliderProps>(), node)
                                               : reported_placeholder(kind);
        break;
    case 5:
        widget = props.downcast<TextFieldProps>() ? build_entry(*props.downcast<TextFieldProps>(), node)
                                                  : reported_placeholder(kind);
        break;
    case 6:
        widget = build_text_area(props, node);
        break;
    case 7:
        widget = build_picker(props, node);
        break;
    case 8:
        if (auto* p = props.downcast<DividerProps>())
            widget = gtk_separator_new(p->vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL);
        else {
            qel_spec::report_placeholder(kind, "gtk");
            widget = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
        }
        break;
    case 9:
        widget = build_scroll(props.downcast<ScrollProps>());
        break;
    case 10:
        if (auto* p = props.downcast<ImageProps>()) {
            widget = gtk_picture_new();
            picture_apply(GTK_PICTURE(widget), *p);
        } else {
            widget = reported_placeholder(kind);
        }
        break;
    case 11:
        widget = props.downcast<ProgressProps>() ? build_progress(*props.downcast<ProgressProps>())
                                                 : reported_placeholder(kind);
        break;
    case 12:
        // Drawn by the drawing the node is given; keys and input-method text reach the node.
        widget = gtk_drawing_area_new();
        attach_canvas_input(widget, node);
        break;
    case 13:
        widget = build_nav_node(props, node);
        break;
    case 14:
        widget = build_nav_page(props, node);
        break;
    case 19:
        widget = build_cover(props, node);
        break;
    case 20:
        widget = build_inspector(props, node);
        break;
    case 21:
    case 23:
        widget = build_pane(props, node, native_kind_code(kind) == 21);
        break;
    case 22:
        widget = build_split(props, node);
        break;
    case 15:
        widget = props.downcast<NavMenuProps>() ? build_navigation_menu(*props.downcast<NavMenuProps>(), node)
                                                : reported_placeholder(kind);
        break;
    case 16:
        widget = props.downcast<ListNodeProps>() ? build_list_view(*props.downcast<ListNodeProps>(), node)
                                                 : reported_placeholder(kind);
        break;
    case 18:
        widget = props.downcast<TreeNodeProps>() ? build_tree_view(*props.downcast<TreeNodeProps>(), node)
                                                 : reported_placeholder(kind);
        break;
    case 24:
        // A row without its props shows the placeholder unreported.
        widget = props.downcast<ListItemProps>() ? list_item_build(*props.downcast<ListItemProps>())
                                                 : placeholder_label(kind);
        break;
    default:
        // Kinds whose realisation is not built yet, "qel.list_cell" and every other name: the renderer, else the
        // placeholder.
        if (const RendererEntry* entry = renderers.find(kind); entry && entry->build)
            return entry->build(props, node);
        return reported_placeholder(kind);
    }
    toolkit_state().widget_node_ids.insert(widget, node);
    return widget;
}

bool apply_widget_update(
    const RendererRegistry& renderers, GtkWidget* widget, std::string_view kind, qel::ErasedBox& update)
{
    TextWriteScope applying;
    if (auto* tweak = update.downcast<WidgetTweak>()) {
        apply_widget_tweak(widget, *tweak);
        return true;
    }
    switch (native_kind_code(kind)) {
    case 0:
        if (auto* surface = update.downcast<ContainerSurface>()) {
            apply_surface_style(widget, surface->colour, false, 0);
            return true;
        }
        return false;
    case 1: {
        auto* value = update.downcast<LabelValue>();
        if (!value)
            return false;
        if (!GTK_IS_LABEL(widget))
            return true;
        GtkLabel* label = GTK_LABEL(widget);
        if (auto* text = std::get_if<LabelValue::Text>(&value->change))
            label_set_text(label, text->text, {});
        else if (auto* style = std::get_if<LabelValue::Style>(&value->change))
            label_apply_style(label, style->font, std::nullopt);
        else if (auto* colour = std::get_if<LabelValue::Colour>(&value->change))
            label_apply_style(label, std::nullopt, std::optional<std::optional<Rgba>>(colour->colour));
        else if (auto* styled = std::get_if<LabelValue::Styled>(&value->change))
            label_set_text(label, styled->text, styled->runs);
        return true;
    }
    case 2: {
        auto* value = update.downcast<ButtonValue>();
        if (!value)
            return false;
        if (!GTK_IS_BUTTON(widget))
            return true;
        GtkButton* button = GTK_BUTTON(widget);
        if (auto* title = std::get_if<ButtonValue::Title>(&value->change)) {
            gtk_button_set_label(button, title->text.c_str());
            accessible_set_label(widget, title->text);
        } else if (auto* content = std::get_if<ButtonValue::Content>(&value->change)) {
            // A content like the one shown is asked for whenever something the label or icon read changes: a new
            // child would relay the whole window out for nothing.
            auto shown = toolkit_state().button_contents.get(button);
            if (!shown || shown->label != content->text || shown->icon_name != content->icon_name
                || shown->icon_only != content->icon_only)
                button_set_content(button, content->text, content->icon_name, content->icon_only);
        } else if (auto* enabled = std::get_if<ButtonValue::Enabled>(&value->change))
            gtk_widget_set_sensitive(widget, enabled->enabled);
        else if (auto* checked = std::get_if<ButtonValue::Checked>(&value->change))
            button_set_checked(button, checked->checked);
        else if (auto* style = std::get_if<ButtonValue::Style>(&value->change))
            button_apply_style(button, style->style);
        return true;
    }
    case 3: {
        auto* value = update.downcast<ToggleValue>();
        if (!value)
            return false;
        if (!GTK_IS_SWITCH(widget))
            return true;
        if (value->which == ValueField::Value) {
            if (bool(gtk_switch_get_active(GTK_SWITCH(widget))) != value->value)
                gtk_switch_set_active(GTK_SWITCH(widget), value->value);
        } else {
            gtk_widget_set_sensitive(widget, value->value);
        }
        return true;
    }
    case 4: {
        auto* value = update.downcast<SliderValue>();
        if (!value)
            return false;
        if (!GTK_IS_SCALE(widget))
            return true;
        if (value->which == ValueField::Value) {
            if (std::fabs(gtk_range_get_value(GTK_RANGE(widget)) - value->value) > 0.001)
                gtk_range_set_value(GTK_RANGE(widget), value->value);
        } else {
            gtk_widget_set_sensitive(widget, value->enabled);
        }
        return true;
    }
    case 5: {
        if (!update.is<TextFieldValue>() && !update.is<TextFieldChange>())
            return false;
        if (!GTK_IS_ENTRY(widget))
            return true;
        auto set_text = [&](const std::string& text) {
            GtkEditable* editable = GTK_EDITABLE(widget);
            std::string before = gtk_editable_get_text(editable);
            if (text == before)
                return;
            int caret = gtk_editable_get_position(editable);
            int start = 0, end = 0;
            bool selected = gtk_editable_get_selection_bounds(editable, &start, &end);
            bool at_end = !selected && caret == int(g_utf8_strlen(before.c_str(), -1));
            // Setting the text puts the caret at the start; a key pressed before the owner's own selection arrives
            // would land there. A text that completes what was typed keeps the typed part and selects the rest, so
            // typing on replaces it; any other text leaves the caret at its end.
            gtk_editable_set_text(editable, text.c_str());
            int length = int(g_utf8_strlen(text.c_str(), -1));
            GtkRoot* root = gtk_widget_get_root(widget);
            GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
            bool focused = focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
            if (focused && at_end && !before.empty() && text.starts_with(before))
                gtk_editable_select_region(editable, caret, length);
            else
                gtk_editable_set_position(editable, length);
        };
        if (auto* typed = update.downcast<TextFieldValue>()) {
            set_text(typed->text);
            return true;
        }
        auto* value = update.downcast<TextFieldChange>();
        if (auto* text = std::get_if<TextFieldChange::Text>(&value->change)) {
            if (!text->keep)
                set_text(text->text);
        } else if (auto* placeholder = std::get_if<TextFieldChange::Placeholder>(&value->change)) {
            gtk_entry_set_placeholder_text(GTK_ENTRY(widget), placeholder->text.c_str());
        } else if (auto* enabled = std::get_if<TextFieldChange::Enabled>(&value->change)) {
            gtk_widget_set_sensitive(widget, enabled->enabled);
        } else if (auto* selection = std::get_if<TextFieldChange::Selection>(&value->change)) {
            auto [start, end] = qel_spec::clamp_selection_range(
                selection->start, selection->end, gtk_editable_get_text(GTK_EDITABLE(widget)));
            gtk_editable_select_region(GTK_EDITABLE(widget), int(start), int(end));
        }
        return true;
    }
    case 6:
        if (!update.is<TextAreaValue>() && !update.is<TextAreaUpdate>())
            return false;
        text_area_apply(widget, update);
        return true;
    case 7:
        if (!update.is<PickerValue>())
            return false;
        picker_apply(widget, update);
        return true;
    case 10: {
        auto* image = update.downcast<ImageProps>();
        if (image && GTK_IS_PICTURE(widget))
            picture_apply(GTK_PICTURE(widget), *image);
        return image != nullptr;
    }
    case 11: {
        auto* value = update.downcast<ProgressValue>();
        if (!value)
            return false;
        if (auto* fraction = std::get_if<ProgressValue::Fraction>(&value->change)) {
            if (GTK_IS_PROGRESS_BAR(widget)
                && std::fabs(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widget)) - fraction->value) > 0.0001)
                gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget), fraction->value);
        } else if (std::holds_alternative<ProgressValue::Indeterminate>(value->change)) {
            spinner_update(widget, true);
        } else if (auto* animating = std::get_if<ProgressValue::Animating>(&value->change)) {
            spinner_update(widget, animating->animating);
        }
        return true;
    }
    case 13:
        if (!update.is<NavPageLabels>() && !update.is<NavHoldValue>() && !update.is<SearchUpdate>()
            && !update.is<NavNodeValue>() && !update.is<NavTabMenus>() && !update.is<bool>())
            return false;
        nav_node_apply(widget, update);
        return true;
    case 19:
        if (!update.is<CoverUpdate>())
            return false;
        cover_apply(widget, update);
        return true;
    case 20:
        if (!update.is<InspectorShown>())
            return false;
        inspector_apply(widget, update);
        return true;
    case 22:
        if (!update.is<SplitChange>())
            return false;
        split_apply(widget, update);
        return true;
    case 15:
        if (auto* value = update.downcast<NavMenuValue>())
            navigation_menu_apply(widget, *value);
        else if (auto* numbers = update.downcast<NavMenuRowValues>())
            navigation_menu_set_row_values(widget, *numbers);
        else
            return false;
        return true;
    case 16:
        if (auto* command = update.downcast<ListUpdate>()) {
            list_apply_update(widget, *command);
            return true;
        }
        return false;
    case 18:
        if (auto* command = update.downcast<TreeUpdate>()) {
            tree_apply_update(widget, *command);
            return true;
        }
        return false;
    case 24:
        if (auto* item = update.downcast<ListItemProps>()) {
            list_item_update(widget, *item);
            return true;
        }
        return false;
    case 255:
    case 17:
        // A renderer's update step judges its values itself.
        if (const RendererEntry* entry = renderers.find(kind); entry && entry->update) {
            entry->update(widget, update);
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace qel_toolkit_gtk
