/*
 * Checks the toolkit's pure conversions, which need no display: GDK key values to key
 * descriptions, text to row keys, shortcuts to accelerator strings, fonts and colours to Pango
 * markup, tints to hex. Most tests are tables run through one function, with an empty optional
 * standing for input that must give no result. The last group covers type checks at run time:
 * widget references read back as a type, and a renderer entry that takes erased props and values
 * and passes on those of its own kind.
 */
#include "qel_toolkit_gtk/renderers.hpp"
#include "qel_toolkit_gtk/row_sources.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qel_toolkit_gtk;
using qel_core::tree::KeyModifier;
using qel_core::tree::text_style_code;
using qel_core::tree::TextStyleCode;

TEST(KeyNames, KeyEventsFromGdk)
{
    struct Case {
        guint keyval;
        GdkModifierType state;
        std::optional<KeyDescription> expected;
    };
    // Each description is key name, text, modifiers. A printable key carries its text when pressed
    // bare, but none with Control or Alt, so a shortcut is not also typed. An empty optional means
    // no event at all: Super chords, a modifier pressed by itself and dead keys.
    const Case cases[] = {
        { GDK_KEY_a, GDK_CONTROL_MASK, KeyDescription { "a", std::nullopt, KeyModifier::ControlKey } },
        { GDK_KEY_a, GdkModifierType(0), KeyDescription { "a", "a", {} } },
        { GDK_KEY_A, GdkModifierType(GDK_ALT_MASK | GDK_SHIFT_MASK),
            KeyDescription { "A", std::nullopt, KeyModifier::Alt | KeyModifier::Shift } },
        { GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK, KeyDescription { "Tab", std::nullopt, KeyModifier::Shift } },
        { GDK_KEY_KP_Enter, GdkModifierType(0), KeyDescription { "Enter", std::nullopt, {} } },
        { GDK_KEY_KP_4, GdkModifierType(0), KeyDescription { "4", "4", {} } },
        { GDK_KEY_KP_Left, GdkModifierType(0), KeyDescription { "ArrowLeft", std::nullopt, {} } },
        { GDK_KEY_F4, GDK_ALT_MASK, KeyDescription { "F4", std::nullopt, KeyModifier::Alt } },
        { GDK_KEY_l, GDK_SUPER_MASK, std::nullopt },
        { GDK_KEY_Shift_L, GdkModifierType(0), std::nullopt },
        { GDK_KEY_dead_acute, GdkModifierType(0), std::nullopt },
        { GDK_KEY_eacute, GdkModifierType(0), KeyDescription { "é", "é", {} } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(key_event_from_gdk(c.keyval, c.state), c.expected) << c.keyval;
}

TEST(KeyNames, EveryNamedKeyWithAndWithoutItsKeypadTwin)
{
    // Keyvals in one row must be indistinguishable after the conversion. ISO_Left_Tab is what GDK
    // commonly reports for Shift+Tab, hence its place beside Tab.
    const std::pair<std::vector<guint>, std::string> table[] = {
        { { GDK_KEY_BackSpace }, "Backspace" },
        { { GDK_KEY_Tab, GDK_KEY_KP_Tab, GDK_KEY_ISO_Left_Tab }, "Tab" },
        { { GDK_KEY_Return, GDK_KEY_KP_Enter, GDK_KEY_ISO_Enter }, "Enter" },
        { { GDK_KEY_Escape }, "Escape" },
        { { GDK_KEY_Home, GDK_KEY_KP_Home }, "Home" },
        { { GDK_KEY_Left, GDK_KEY_KP_Left }, "ArrowLeft" },
        { { GDK_KEY_Up, GDK_KEY_KP_Up }, "ArrowUp" },
        { { GDK_KEY_Right, GDK_KEY_KP_Right }, "ArrowRight" },
        { { GDK_KEY_Down, GDK_KEY_KP_Down }, "ArrowDown" },
        { { GDK_KEY_Page_Up, GDK_KEY_KP_Page_Up }, "PageUp" },
        { { GDK_KEY_Page_Down, GDK_KEY_KP_Page_Down }, "PageDown" },
        { { GDK_KEY_End, GDK_KEY_KP_End }, "End" },
        { { GDK_KEY_Insert, GDK_KEY_KP_Insert }, "Insert" },
        { { GDK_KEY_Delete, GDK_KEY_KP_Delete }, "Delete" },
    };
    for (auto& [keys, name] : table) {
        for (guint keyval : keys) {
            // A named key never carries text, whatever the modifiers.
            EXPECT_EQ(key_event_from_gdk(keyval, GdkModifierType(0)), (KeyDescription { name, std::nullopt, {} }))
                << keyval;
            EXPECT_EQ(
                key_event_from_gdk(keyval, GDK_SHIFT_MASK), (KeyDescription { name, std::nullopt, KeyModifier::Shift }))
                << keyval;
        }
    }
    // GDK numbers the function keys consecutively, so n = 11 is GDK_KEY_F12 and must read "F12".
    for (guint n = 0; n < 12; ++n)
        EXPECT_EQ(key_event_from_gdk(GDK_KEY_F1 + n, GdkModifierType(0)),
            (KeyDescription { "F" + std::to_string(n + 1), std::nullopt, {} }));
    // Caps Lock and the pointer buttons are no modifiers.
    EXPECT_EQ(key_event_from_gdk(GDK_KEY_b, GdkModifierType(GDK_LOCK_MASK | GDK_BUTTON1_MASK)),
        (KeyDescription { "b", "b", {} }));
    // Meta drops the event whole, as Super does, rather than being reported as a plain "b".
    EXPECT_EQ(key_event_from_gdk(GDK_KEY_b, GDK_META_MASK), std::nullopt);
    // A keyval right beside a named one gives nothing, so the lookup must match exactly.
    EXPECT_EQ(key_event_from_gdk(GDK_KEY_Delete - 1, GdkModifierType(0)), std::nullopt);
}

TEST(KeyNames, NavigationKeys)
{
    // Arrows navigate even with Control held, while a digit does so only when pressed bare, and a
    // letter is no navigation key.
    EXPECT_EQ(navigation_key_from_gdk(GDK_KEY_Left, GDK_CONTROL_MASK), "ArrowLeft");
    EXPECT_EQ(navigation_key_from_gdk(GDK_KEY_5, GDK_CONTROL_MASK), std::nullopt);
    EXPECT_EQ(navigation_key_from_gdk(GDK_KEY_5, GdkModifierType(0)), "5");
    EXPECT_EQ(navigation_key_from_gdk(GDK_KEY_x, GdkModifierType(0)), std::nullopt);
}

TEST(TreeRowKeys, DecimalTextWithAnOptionalPlus)
{
    // 18446744073709551615 is 2^64 - 1, the largest key; one more must give nothing instead of
    // wrapping round to 0. The text has to be digits to its end after at most one plus, so a
    // space, a second sign or a trailing letter refuses it whole.
    const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
        { "12", 12 },
        { "+12", 12 },
        { "0", 0 },
        { "18446744073709551615", ~uint64_t(0) },
        { "18446744073709551616", std::nullopt },
        { "12a", std::nullopt },
        { "-1", std::nullopt },
        { "+-1", std::nullopt },
        { "+", std::nullopt },
        { "", std::nullopt },
        { " 1", std::nullopt },
    };
    for (auto& [text, key] : cases)
        EXPECT_EQ(tree_row_key_from_text(text), key) << text;
}

TEST(Labels, AcceleratorTexts)
{
    // The flags after the key are, in order, primary, shift, alt and control. Key names change to
    // the ones GTK's accelerator parser knows: "Backspace" to "BackSpace", "Enter" to "Return",
    // "+" to "plus", "Space" to "space".
    EXPECT_EQ(shortcut_accel_text({ "k", true, true }), "<Primary><Shift>k");
    EXPECT_EQ(shortcut_accel_text({ "Backspace", false, false, false, true }), "<Control>BackSpace");
    EXPECT_EQ(shortcut_accel_text({ "Delete" }), "Delete");
    EXPECT_EQ(shortcut_accel_text({ "+", true }), "<Primary>plus");
    EXPECT_EQ(shortcut_accel_text({ "Enter" }), "Return");
    EXPECT_EQ(shortcut_accel_text({ "Space", false, false, true }), "<Alt>space");
}

TEST(Labels, FontsAndSpans)
{
    TextFont headline;
    headline.style = text_style_code(qel_spec::TextStyle::Headline);
    // Pango counts font sizes in 1024ths of a point, so 13 points are 13312.
    EXPECT_EQ(text_font_pango_size(headline), 13 * 1024);
    EXPECT_EQ(text_font_pango_weight(headline), 600);
    TextFont thin;
    thin.style = text_style_code(qel_spec::TextStyle::LargeTitle);
    // A step set on the font wins over the weight of its style: step 1 gives 100 + 100 * 1 = 200.
    thin.weight = 1;
    EXPECT_EQ(text_font_pango_size(thin), 26624);
    EXPECT_EQ(text_font_pango_weight(thin), 200);
    // Heavier steps never give lighter type, and every step up to 900 is reachable.
    for (uint8_t step = 0; step <= 8; ++step) {
        // Step 0 is a weight of its own, 100, and does not mean "unset"; step 8 gives 900.
        thin.weight = step;
        EXPECT_EQ(text_font_pango_weight(thin), 100 + 100 * step);
    }
    TextFont body;
    // Colours pack into bytes by truncation, as everywhere else: 0.5 is 7f.
    EXPECT_EQ(label_span_open(body, Rgba { 1, 0.5, 0, 0.5 }),
        "<span size=\"13312\" weight=\"400\" foreground=\"#ff7f00\" alpha=\"32767\">");
    EXPECT_EQ(label_span_open(body, Rgba { 0, 0, 0, 0 }),
        "<span size=\"13312\" weight=\"400\" foreground=\"#000000\" alpha=\"0\">");
    // The monospace flag beats the family name, so "Inter" does not appear. 9.5 points are 9728,
    // and without a colour both the foreground and the alpha attribute are left out.
    TextFont mono { TextStyleCode::CustomFamily, 9.5, "Inter", true, true, true, std::nullopt };
    EXPECT_EQ(label_span_open(mono, std::nullopt),
        "<span font_family=\"monospace\" size=\"9728\" weight=\"400\" style=\"italic\" font_features=\"tnum 1\">");
    // The family stands inside a quoted markup attribute: unescaped, its quotes, angle brackets or
    // ampersand would break the markup and the label with it.
    TextFont quoted { TextStyleCode::CustomFamily, 10, "Fira \"Sans\" <Bold> & Co", false, false, false, std::nullopt };
    EXPECT_EQ(label_span_open(quoted, std::nullopt),
        "<span font_family=\"Fira &quot;Sans&quot; &lt;Bold&gt; &amp; Co\" size=\"10240\" weight=\"400\">");
}

TEST(Labels, TheSizeFactorScalesNamedAndCustomSizes)
{
    struct {
        TextStyleCode style;
        // Counts for the two custom styles; rows with a named style leave it at 0 and take the
        // style's own size.
        double custom_size;
        double factor;
        // The factor applies before the change to 1024ths: 13 * 1.5 = 19.5 points, which is 19968.
        int pango_size;
    } const label_factor_cases[] = {
        { text_style_code(qel_spec::TextStyle::Body), 0, 1.5, 19968 }, // 13 points
        { text_style_code(qel_spec::TextStyle::LargeTitle), 0, 0.5, 13312 }, // 26 points
        { TextStyleCode::CustomSize, 20, 0.5, 10240 },
        { TextStyleCode::CustomFamily, 9.5, 2, 19456 },
        // A factor that is no positive number keeps the size rather than hide the text.
        { text_style_code(qel_spec::TextStyle::Body), 0, 0, 13312 },
        { text_style_code(qel_spec::TextStyle::Body), 0, -2, 13312 },
        { text_style_code(qel_spec::TextStyle::Body), 0, std::nan(""), 13312 },
        { text_style_code(qel_spec::TextStyle::Body), 0, std::numeric_limits<double>::infinity(), 13312 },
    };
    for (const auto& c : label_factor_cases) {
        TextFont font;
        font.style = c.style;
        font.custom_size = c.custom_size;
        font.size_factor = c.factor;
        EXPECT_EQ(text_font_pango_size(font), c.pango_size) << int(c.style) << " x " << c.factor;
    }
    // The markup uses the scaled size too, 13 * 2 = 26 points, and the weight stays as it was.
    TextFont larger;
    larger.size_factor = 2;
    EXPECT_EQ(label_span_open(larger, std::nullopt), "<span size=\"26624\" weight=\"400\">");
}

TEST(Buttons, TintHexTruncates)
{
    // 0.2 * 255 = 51, which is 33 in hex. The alpha has no place in the result.
    EXPECT_EQ(tint_hex({ 0.2, 0.4, 0.6, 1 }), "336699");
    // 0.999 * 255 = 254.7 is cut to fe, not rounded up to ff. Values outside 0 to 1 are clamped: 2
    // to ff and -1 to 00.
    EXPECT_EQ(tint_hex({ 0.999, 2, -1, 1 }), "feff00");
}

// A reference read back as another type than it was made from gives nothing, never the object cast to that type.
TEST(Kinds, WidgetRefsReadBackOnlyAsTheirOwnType)
{
    // An int takes the widget's place, so the type check can be tried without GTK; `gtk()` must
    // then answer null.
    WidgetRef stand_in(std::make_shared<int>(7));
    ASSERT_NE(stand_in.as<int>(), nullptr);
    EXPECT_EQ(*stand_in.as<int>(), 7);
    EXPECT_EQ(stand_in.as<double>(), nullptr);
    EXPECT_EQ(stand_in.gtk(), nullptr);
    // The trip through the native handle keeps the same object and its type, so reading it as
    // another type still fails.
    WidgetRef carried(stand_in.native_handle());
    EXPECT_EQ(carried, stand_in);
    EXPECT_EQ(carried.as<int>(), stand_in.as<int>());
    EXPECT_EQ(carried.native_handle().as<long>(), nullptr);
}

TEST(Kinds, NativeKindCodes)
{
    // Literal numbers on purpose: a change that shifts the codes fails here.
    EXPECT_EQ(native_kind_code("qel.container"), 0);
    EXPECT_EQ(native_kind_code("qel.list_cell"), 17);
    EXPECT_EQ(native_kind_code("qel.list_item"), 24);
    EXPECT_EQ(native_kind_code("qel.piece.webview"), 255);
}

struct Props {
    int number { 0 };
    // This name is expected in the panic text at the end of the test below.
    static constexpr std::string_view qel_type_name = "Props";
};
struct First {
    int number { 0 };
};
struct Second {
    std::string text;
};
// Ties one props type to the two value types its updates may carry; the typed entry takes its
// checks from this list.
struct Kind : qel_core::tree::KindShape<Props, First, Second> {
    static constexpr std::string_view name = "test.kind";
};

// A renderer bound to its kind is handed its own props and values; props of another type stop the program, values of
// another type are dropped.
TEST(Kinds, TypedRendererEntryHandsOnlyTheKindsProps)
{
    std::vector<std::string> seen;
    // One overload for each value type, so `seen` shows which was chosen. It holds a pointer, so
    // that copies of it still write to the same list.
    struct Update {
        std::vector<std::string>* seen;
        void operator()(GtkWidget*, const First& first) const { seen->push_back(std::to_string(first.number)); }
        void operator()(GtkWidget*, const Second& second) const { seen->push_back(second.text); }
    };
    // The build function returns null, which lets the test run without creating a widget.
    RendererEntry entry = typed_renderer_entry<Kind>(
        [&seen](const Props& props, uint64_t node) -> GtkWidget* {
            seen.push_back(std::to_string(props.number) + "@" + std::to_string(node));
            return nullptr;
        },
        Update { &seen }, nullptr, nullptr);
    EXPECT_EQ(entry.name, "test.kind");

    Props props { 7 };
    entry.build(qel::ErasedRef::of(props), 3);
    // The double is neither First nor Second: it is dropped without a panic, and `seen` stops at
    // three entries.
    qel::ErasedBox values[]
        = { qel::ErasedBox::of(First { 5 }), qel::ErasedBox::of(Second { "text" }), qel::ErasedBox::of(2.5) };
    for (qel::ErasedBox& value : values)
        entry.update(nullptr, value);
    EXPECT_EQ(seen, (std::vector<std::string> { "7@3", "5", "text" }));

    // First has the same single int as Props, so a careless cast would appear to work; only a
    // check of the type can tell them apart.
    First wrong;
    try {
        entry.build(qel::ErasedRef::of(wrong), 3);
        // Reached if no panic came; without it the test would pass in silence.
        ADD_FAILURE() << "props of another type were built";
    } catch (const qel::Panic& panic) {
        EXPECT_EQ(panic.text(), "qel renderer: props are not Props");
    }
}

} // namespace
