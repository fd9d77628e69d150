/*
 * Styles buttons and fills them with a label, a picture or both. A button's style decides its
 * content colour, which is stored in the toolkit state and then used to rebuild the stored
 * content, since pictures drawn by name take that colour; either of the two may therefore be set
 * first. Tinted buttons share one CSS provider per colour, counted by the buttons showing it.
 * Compact buttons differ by a CSS class, which also selects the smaller picture size. Content
 * changes try to reuse the image already shown before replacing the child.
 */
#include "qel_base/color_channel.hpp"
#include "qel_spec/color.hpp"
#include "qel_toolkit_gtk/accessibility.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/icons.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel_toolkit_gtk {

namespace {

// Ink for buttons without a coloured background: white in the dark scheme, otherwise a near-black
// of 26/255, about 0.1 per channel.
Rgba theme_ink()
{
    if (adw_style_manager_get_dark(adw_style_manager_get_default()))
        return { 1, 1, 1, 1 };
    return { 26 / 255.0, 26 / 255.0, 26 / 255.0, 1 };
}

Rgba contrast_of(const Rgba& tint)
{
    qel_spec::Color c = qel_spec::contrast_text_color({ tint.r, tint.g, tint.b, tint.a });
    return { c.red, c.green, c.blue, c.alpha };
}

// One style provider per tint colour, shared by the buttons showing it and removed from the display when the last of
// them changes style or is released, so restyled buttons leave no providers behind.
struct TintProvider {
    GObjectPtr<GtkCssProvider> provider;
    size_t uses { 0 };
};

std::unordered_map<std::string, TintProvider>& tint_providers()
{
    static thread_local std::unordered_map<std::string, TintProvider> providers;
    return providers;
}

void tint_release(const std::string& class_name)
{
    GObjectPtr<GtkCssProvider> removed;
    {
        auto& providers = tint_providers();
        auto it = providers.find(class_name);
        // The count drops inside the condition, so with two users the first release takes 2 to 1
        // and returns, and the second reaches 0 and goes on. An unknown class is ignored, which
        // covers a tint acquired while there was no display.
        if (it == providers.end() || --it->second.uses > 0)
            return;
        // The provider is moved out before its entry is erased, which keeps it alive for the
        // removal from the display below.
        removed = std::move(it->second.provider);
        providers.erase(it);
    }
    toolkit_state().tint_classes.borrow_mut()->erase(class_name);
    GdkDisplay* display = gdk_display_get_default();
    if (display && removed)
        gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(removed.get()));
}

// The tint class each button shows; a released button gives its class up.
WidgetRegistry<std::string>& button_tints()
{
    // The callback gives back the use held by a button that goes away without being restyled.
    // button_apply_style takes the entry out and releases it by hand.
    static thread_local WidgetRegistry<std::string> registry([](std::string class_name) { tint_release(class_name); });
    return registry;
}

void tint_acquire(const std::string& class_name, const std::string& hex, const Rgba& tint)
{
    auto& providers = tint_providers();
    if (auto it = providers.find(class_name); it != providers.end()) {
        ++it->second.uses;
        return;
    }
    GdkDisplay* display = gdk_display_get_default();
    // Without a display nothing is stored or counted, and the later release for this class finds
    // no entry.
    if (!display)
        return;
    auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    // For an orange tint the rule reads "button.qel-tint-ff8000 { background-image:
    // image(#ff8000); ... }", with the text colour chosen for contrast against the tint.
    std::string css = fmt::format(
        "button.{} {{ background-image: image(#{}); color: #{}; }}", class_name, hex, tint_hex(contrast_of(tint)));
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1);
    gtk_style_context_add_provider_for_display(
        display, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The count starts at 1 for the button that asked; later buttons of the same colour take the
    // early return above and add no second provider.
    providers.emplace(class_name, TintProvider { std::move(provider), 1 });
    toolkit_state().tint_classes.borrow_mut()->insert(class_name);
}

// Shows `fresh`'s picture in `shown` when both hold the same kind of picture placed alike. A new child would be a new
// style node: the window restyles it in a tick of its own, which draws one more frame after the one that shows it.
bool take_picture(GtkImage* shown, GtkImage* fresh)
{
    GtkImageType type = gtk_image_get_storage_type(fresh);
    if (type != gtk_image_get_storage_type(shown)
        || gtk_widget_get_halign(GTK_WIDGET(shown)) != gtk_widget_get_halign(GTK_WIDGET(fresh))
        || gtk_widget_get_valign(GTK_WIDGET(shown)) != gtk_widget_get_valign(GTK_WIDGET(fresh)))
        return false;
    // The same theme icon on both sides means the shown widget is already right and can stay
    // untouched.
    std::optional<std::string> icon = theme_icon_image_name(GTK_WIDGET(fresh));
    if (icon && icon == theme_icon_image_name(GTK_WIDGET(shown)))
        return true;
    switch (type) {
    case GTK_IMAGE_ICON_NAME:
        gtk_image_set_from_icon_name(shown, gtk_image_get_icon_name(fresh));
        return true;
    case GTK_IMAGE_PAINTABLE:
        gtk_image_set_from_paintable(shown, gtk_image_get_paintable(fresh));
        theme_icon_image_adopt(GTK_WIDGET(shown));
        return true;
    // Other kinds of image are not copied; the caller then puts the fresh widget in as a new
    // child.
    default:
        return false;
    }
}

constexpr const char* compact_class = "qel-compact";

// The theme's least button (40 × 34 for a picture at 20) is larger than a close button's frame: framed smaller, GTK
// widens the button and every container up to the card or the row it sits on, while what the layout drew there (an
// outline, say) keeps the width it was given.
void install_compact_css()
{
    static bool installed = false;
    GdkDisplay* display = gdk_display_get_default();
    // The flag is set just once a display exists, so a call made too early leaves the work to a
    // later one.
    if (installed || !display)
        return;
    installed = true;
    auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(
        provider.get(), "button.qel-compact { min-width: 0; min-height: 0; padding: 0; }", -1);
    gtk_style_context_add_provider_for_display(
        display, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

int picture_size(GtkButton* button)
{
    return gtk_widget_has_css_class(GTK_WIDGET(button), compact_class) ? 16 : 20;
}

} // namespace

std::string tint_hex(const Rgba& colour)
{
    // Alpha is left out, so two tints that differ in nothing but alpha give the same hex and share
    // one class and provider.
    return fmt::format("{:02x}{:02x}{:02x}", qel::color_channel_byte(colour.r), qel::color_channel_byte(colour.g),
        qel::color_channel_byte(colour.b));
}

void button_apply_style(GtkButton* button, const ButtonStyle& style)
{
    GtkWidget* widget = GTK_WIDGET(button);
    // Given up after the new style took its own, so a button keeping its colour keeps the provider.
    std::optional<std::string> previous_tint = button_tints().remove(widget);
    gtk_widget_remove_css_class(widget, "suggested-action");
    gtk_widget_remove_css_class(widget, "flat");
    // GTK hands over a copy of the class list, so classes can be removed while walking it; the
    // copy must be freed afterwards.
    char** classes = gtk_widget_get_css_classes(widget);
    for (char** c = classes; c && *c; ++c)
        if (g_str_has_prefix(*c, "qel-tint-"))
            gtk_widget_remove_css_class(widget, *c);
    g_strfreev(classes);

    Rgba content;
    switch (style.style) {
    case ButtonStyleKind::Suggested:
        gtk_widget_add_css_class(widget, "suggested-action");
        content = { 1, 1, 1, 1 };
        break;
    case ButtonStyleKind::Tinted: {
        std::string hex = tint_hex(style.tint);
        std::string class_name = "qel-tint-" + hex;
        // When the colour stays the same the count goes from 1 to 2 here and back to 1 at the
        // release below, so the provider does not leave the display in between.
        tint_acquire(class_name, hex, style.tint);
        button_tints().insert(widget, class_name);
        gtk_widget_add_css_class(widget, class_name.c_str());
        content = contrast_of(style.tint);
        break;
    }
    case ButtonStyleKind::Flat:
        gtk_widget_add_css_class(widget, "flat");
        content = theme_ink();
        break;
    default:
        content = theme_ink();
        break;
    }
    if (previous_tint)
        tint_release(*previous_tint);
    // The colour has to be stored before the content is set again, because button_set_content
    // reads it when it draws a picture by name.
    toolkit_state().content_colours.insert(button, content);
    if (auto stored = toolkit_state().button_contents.get(button))
        button_set_content(button, stored->label, stored->icon_name, stored->icon_only);
}

void button_set_content(GtkButton* button, std::string_view label, std::optional<std::string> icon_name, bool icon_only)
{
    // The icon theme is asked first; a name it lacks goes to image_for_name with the button's
    // content colour. If no picture comes of it the button shows its label, even when icon_only is
    // set.
    GtkWidget* image = nullptr;
    if (icon_name) {
        GdkDisplay* display = gdk_display_get_default();
        if (display && gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(display), icon_name->c_str()))
            image = theme_icon_image(icon_name->c_str(), 20);
        else
            image = image_for_name(*icon_name, toolkit_state().content_colours.get(button));
    }
    toolkit_state().button_contents.insert(button, { std::string(label), icon_name, icon_only });
    std::string text(label);
    if (image) {
        gtk_image_set_pixel_size(GTK_IMAGE(image), picture_size(button));
        if (icon_only) {
            GtkWidget* shown = gtk_button_get_child(button);
            if (shown && GTK_IS_IMAGE(shown) && take_picture(GTK_IMAGE(shown), GTK_IMAGE(image))) {
                gtk_image_set_pixel_size(GTK_IMAGE(shown), picture_size(button));
                // A new widget starts with a floating reference. Sinking and dropping it destroys
                // the fresh image, whose picture has been taken over by the one on show.
                g_object_unref(g_object_ref_sink(image));
            } else {
                gtk_button_set_child(button, image);
            }
        } else {
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
            gtk_box_append(GTK_BOX(box), image);
            gtk_box_append(GTK_BOX(box), gtk_label_new(text.c_str()));
            gtk_button_set_child(button, box);
        }
    } else {
        gtk_button_set_label(button, text.c_str());
    }
    // A button showing just a picture gives its label as the tooltip; otherwise null clears a
    // tooltip left from earlier content.
    gtk_widget_set_tooltip_text(GTK_WIDGET(button), image && icon_only ? text.c_str() : nullptr);
    accessible_set_label(GTK_WIDGET(button), text);
}

void button_make_compact(GtkButton* button)
{
    install_compact_css();
    // The class must be added before picture_size is asked, since that is where the 16 comes from.
    // A picture inside a box with a label is not resized here; it gets the smaller size when the
    // content is next set.
    gtk_widget_add_css_class(GTK_WIDGET(button), compact_class);
    GtkWidget* shown = gtk_button_get_child(button);
    if (shown && GTK_IS_IMAGE(shown))
        gtk_image_set_pixel_size(GTK_IMAGE(shown), picture_size(button));
}

void button_set_checked(GtkButton* button, bool checked)
{
    GtkWidget* widget = GTK_WIDGET(button);
    if (checked) {
        // FALSE keeps the widget's other state flags instead of clearing them.
        gtk_widget_set_state_flags(widget, GTK_STATE_FLAG_CHECKED, FALSE);
        gtk_accessible_update_state(
            GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_STATE_PRESSED, GTK_ACCESSIBLE_TRISTATE_TRUE, -1);
        return;
    }
    // Read before the flag is cleared. Pressed is reported as false just for a button that was
    // checked, so a plain button is not presented as a toggle by an uncheck that changes nothing.
    bool was = gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_CHECKED;
    gtk_widget_unset_state_flags(widget, GTK_STATE_FLAG_CHECKED);
    if (was)
        gtk_accessible_update_state(
            GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_STATE_PRESSED, GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
}

} // namespace qel_toolkit_gtk
