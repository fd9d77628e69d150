/*
 * Translates GDK key values and modifier bits into the key names, characters and modifiers that
 * the input handlers dispatch. It keeps no state. Canvases that take text use key_event_from_gdk,
 * other key canvases the narrower navigation_key_from_gdk, and text fields text_field_key_name. An
 * empty result means the key is not dispatched.
 */
#include "qel_toolkit_gtk/widgets.hpp"

#include <string>

namespace qel_toolkit_gtk {

using qel_core::tree::KeyModifier;
using qel_core::tree::KeyModifiers;

namespace {

std::optional<std::string_view> arrow_key(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        return "ArrowLeft";
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        return "ArrowUp";
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        return "ArrowRight";
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        return "ArrowDown";
    default:
        return std::nullopt;
    }
}

// Keypad variants share the name of the main key. An empty result sends key_event_from_gdk on to
// look for a character.
std::optional<std::string_view> named_key(guint keyval)
{
    if (auto arrow = arrow_key(keyval))
        return arrow;
    switch (keyval) {
    case GDK_KEY_BackSpace:
        return "Backspace";
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    // Shift+Tab usually arrives as this key value; the Shift modifier is what tells it from plain
    // Tab.
    case GDK_KEY_ISO_Left_Tab:
        return "Tab";
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return "Enter";
    case GDK_KEY_Escape:
        return "Escape";
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
        return "Home";
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
        return "PageUp";
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
        return "PageDown";
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
        return "End";
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert:
        return "Insert";
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
        return "Delete";
    default:
        break;
    }
    static constexpr std::string_view function_keys[]
        = { "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12" };
    // The key values F1 to F12 are consecutive, so the distance from F1 is the index: F5 gives 4,
    // which is "F5".
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12)
        return function_keys[keyval - GDK_KEY_F1];
    return std::nullopt;
}

// The key's character, or none for a key without a usable one (controls, surrogates, out of range).
std::optional<std::string> key_character(guint keyval)
{
    gunichar c = gdk_keyval_to_unicode(keyval);
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return std::nullopt;
    char buffer[8] = {};
    int length = g_unichar_to_utf8(c, buffer);
    // g_unichar_to_utf8 writes at most 6 bytes and no terminator, so the returned length sets the
    // size.
    return std::string(buffer, size_t(length));
}

} // namespace

// Left and Right are absent, so text_field_key_pressed does not consume them and the entry can
// move its cursor.
std::optional<std::string> text_field_key_name(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_Escape:
        return "Escape";
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        return "ArrowUp";
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        return "ArrowDown";
    default:
        return std::nullopt;
    }
}

KeyModifiers key_modifiers(GdkModifierType state)
{
    KeyModifiers out;
    if (state & GDK_SHIFT_MASK)
        out = out | KeyModifier::Shift;
    if (state & GDK_ALT_MASK)
        out = out | KeyModifier::Alt;
    if (state & GDK_CONTROL_MASK)
        out = out | KeyModifier::ControlKey;
    return out;
}

std::optional<KeyDescription> key_event_from_gdk(guint keyval, GdkModifierType state)
{
    // Combinations with Super or Meta are refused, and the caller leaves them unconsumed.
    if (state & (GDK_SUPER_MASK | GDK_META_MASK))
        return std::nullopt;
    KeyModifiers modifiers = key_modifiers(state);
    if (auto name = named_key(keyval))
        return KeyDescription { std::string(*name), std::nullopt, modifiers };
    auto character = key_character(keyval);
    if (!character)
        return std::nullopt;
    // Shift does not count here: Shift+A gives key "A" with text "A", while Ctrl+A gives a key
    // without text, so nothing is typed.
    bool bare = !(state & (GDK_CONTROL_MASK | GDK_ALT_MASK));
    return KeyDescription { *character, bare ? character : std::nullopt, modifiers };
}

// Arrows pass with any modifiers, as they are tested first; a digit passes only without Ctrl, Alt,
// Super and Meta.
std::optional<std::string> navigation_key_from_gdk(guint keyval, GdkModifierType state)
{
    if (auto arrow = arrow_key(keyval))
        return std::string(*arrow);
    if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK))
        return std::nullopt;
    auto character = key_character(keyval);
    // The size test rejects characters of several UTF-8 bytes before the first byte is compared
    // with the digits.
    if (!character || character->size() != 1 || (*character)[0] < '0' || (*character)[0] > '9')
        return std::nullopt;
    return character;
}

} // namespace qel_toolkit_gtk
