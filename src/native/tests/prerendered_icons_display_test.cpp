// The chrome's icons the build rendered ahead, under Xvfb: GTK's theme look-up at the chrome's size finds them in
// place of the theme's SVGs, they draw pixel for pixel as those SVGs do in light and dark colours, and a display
// whose monitors are scaled keeps the theme's SVGs.
#include "chrome/suggestions.hpp"
#include "native/prerendered_icons.hpp"
#include "qel_spec/resource_roots.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qelapp::native {
namespace {

namespace fs = std::filesystem;

constexpr int chrome_icon_size = 20;

struct BuiltIcon {
    std::string name;
    fs::path picture;
    fs::path source;
};

// Every picture the build made, with the theme SVG it was made from.
std::vector<BuiltIcon> built_icons()
{
    std::vector<BuiltIcon> icons;
    fs::path root = fs::path(WAYVANE_PRERENDERED_ICON_DIR) / "Adwaita";
    if (!fs::is_directory(root))
        return icons;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string file = entry.path().filename().string();
        const std::string suffix = ".symbolic.png";
        if (!entry.is_regular_file() || !file.ends_with(suffix))
            continue;
        std::string name = file.substr(0, file.size() - suffix.size());
        fs::path relative = fs::relative(entry.path().parent_path(), root);
        icons.push_back({ name, entry.path(), fs::path(WAYVANE_ADWAITA_ICON_DIR) / relative / (name + ".svg") });
    }
    return icons;
}

std::string looked_up_file(const std::string& name, int size, GtkTextDirection direction)
{
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    GtkIconPaintable* icon
        = gtk_icon_theme_lookup_icon(theme, name.c_str(), nullptr, size, 1, direction, GtkIconLookupFlags(0));
    std::string path;
    if (GFile* file = icon ? gtk_icon_paintable_get_file(icon) : nullptr) {
        char* text = g_file_get_path(file);
        path = text ? text : "";
        g_free(text);
        g_object_unref(file);
    }
    if (icon)
        g_object_unref(icon);
    return path;
}

// The icon drawn as a symbolic icon of the chrome's size in `ink`, read back as pixels; takes the icon.
std::vector<guchar> drawn(GtkIconPaintable* icon, const GdkRGBA& ink)
{
    GtkSnapshot* snapshot = gtk_snapshot_new();
    GdkRGBA colors[4] = { ink, { 0.2, 0.6, 0.2, 1 }, { 0.9, 0.6, 0.1, 1 }, { 0.8, 0.1, 0.1, 1 } };
    gtk_symbolic_paintable_snapshot_symbolic(
        GTK_SYMBOLIC_PAINTABLE(icon), snapshot, chrome_icon_size, chrome_icon_size, colors, 4);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(icon);
    std::vector<guchar> pixels;
    if (!node)
        return pixels;
    GskRenderer* renderer = gsk_cairo_renderer_new();
    if (gsk_renderer_realize(renderer, nullptr, nullptr)) {
        graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, chrome_icon_size, chrome_icon_size);
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
        size_t stride = size_t(chrome_icon_size) * 4;
        pixels.resize(stride * chrome_icon_size);
        gdk_texture_download(texture, pixels.data(), stride);
        g_object_unref(texture);
        gsk_renderer_unrealize(renderer);
    }
    g_object_unref(renderer);
    gsk_render_node_unref(node);
    return pixels;
}

TEST(PrerenderedIcons, TheChromesSizeFindsTheBuildsPicturesAndOtherSizesTheThemesFiles)
{
    gtk_init();
    auto icons = built_icons();
    ASSERT_FALSE(icons.empty()) << "the build rendered no icons into " << WAYVANE_PRERENDERED_ICON_DIR;
    fs::path dir = WAYVANE_PRERENDERED_ICON_DIR;
    use_prerendered_icons(dir);
    ASSERT_TRUE(prerendered_icons_in_use(dir));
    // Again: the folder is not added twice.
    use_prerendered_icons(dir);
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    char** path = gtk_icon_theme_get_search_path(theme);
    int copies = 0;
    for (char** entry = path; *entry; ++entry)
        copies += dir.string() == *entry;
    g_strfreev(path);
    EXPECT_EQ(copies, 1);

    for (const auto& icon : icons) {
        SCOPED_TRACE(icon.name);
        EXPECT_TRUE(gtk_icon_theme_has_icon(theme, icon.name.c_str()));
        EXPECT_EQ(looked_up_file(icon.name, chrome_icon_size, GTK_TEXT_DIR_LTR), icon.picture.string());
        // The sizes the theme has pictures of itself keep them.
        EXPECT_TRUE(looked_up_file(icon.name, 16, GTK_TEXT_DIR_LTR).starts_with(WAYVANE_ADWAITA_ICON_DIR));
    }
    // A right-to-left look-up of the back arrow takes its mirrored picture.
    std::string mirrored = looked_up_file("go-previous-symbolic", chrome_icon_size, GTK_TEXT_DIR_RTL);
    EXPECT_TRUE(mirrored.starts_with(dir.string())) << mirrored;
    EXPECT_TRUE(mirrored.ends_with("go-previous-symbolic-rtl.symbolic.png")) << mirrored;
    // A name the build did not render still comes from the theme.
    EXPECT_TRUE(
        looked_up_file("edit-find-symbolic", chrome_icon_size, GTK_TEXT_DIR_LTR).starts_with(WAYVANE_ADWAITA_ICON_DIR));
}

TEST(PrerenderedIcons, PicturesDrawAsTheThemesSvgsInLightAndDarkInk)
{
    gtk_init();
    auto icons = built_icons();
    ASSERT_FALSE(icons.empty());
    // The pictures as the theme gives them, which is what marks a PNG as symbolic.
    use_prerendered_icons(WAYVANE_PRERENDERED_ICON_DIR);
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    // The theme as it is without them, to draw its SVGs the way GTK draws symbolic theme icons.
    GtkIconTheme* plain = gtk_icon_theme_new();
    gtk_icon_theme_set_theme_name(plain, "Adwaita");
    const GdkRGBA light_ink { 26 / 255.0f, 26 / 255.0f, 26 / 255.0f, 1 };
    const GdkRGBA dark_ink { 1, 1, 1, 1 };
    const GdkRGBA dimmed_ink { 26 / 255.0f, 26 / 255.0f, 26 / 255.0f, 0.35f };
    for (const auto& icon : icons) {
        SCOPED_TRACE(icon.name);
        ASSERT_TRUE(fs::exists(icon.source)) << icon.source;
        ASSERT_EQ(looked_up_file(icon.name, chrome_icon_size, GTK_TEXT_DIR_LTR), icon.picture.string());
        for (const GdkRGBA& ink : { light_ink, dark_ink, dimmed_ink }) {
            auto picture = drawn(gtk_icon_theme_lookup_icon(theme, icon.name.c_str(), nullptr, chrome_icon_size, 1,
                                     GTK_TEXT_DIR_LTR, GtkIconLookupFlags(0)),
                ink);
            GtkIconPaintable* theirs = gtk_icon_theme_lookup_icon(
                plain, icon.name.c_str(), nullptr, chrome_icon_size, 1, GTK_TEXT_DIR_LTR, GtkIconLookupFlags(0));
            GFile* file = gtk_icon_paintable_get_file(theirs);
            char* source = g_file_get_path(file);
            EXPECT_EQ(icon.source.string(), source);
            g_free(source);
            g_object_unref(file);
            auto svg = drawn(theirs, ink);
            ASSERT_FALSE(picture.empty());
            size_t inked = 0;
            for (size_t i = 3; i < picture.size(); i += 4)
                inked += picture[i] != 0;
            EXPECT_GT(inked, 0u) << "the picture draws nothing";
            EXPECT_EQ(picture, svg);
        }
    }
    g_object_unref(plain);
}

// Each suggestion row names its symbol; a name with no picture beside the program leaves the row's icon blank.
TEST(PrerenderedIcons, EverySuggestionsSymbolIsAPictureBesideTheProgram)
{
    using Page = chrome::Suggestion::Page;
    using Kind = wayvane_model::SuggestionKind;
    const std::vector<chrome::Suggestion> suggestions {
        { chrome::Suggestion::SearchTerms { "weather", false } },
        { chrome::Suggestion::OpenAddress { "https://example.com/" } },
        { Page { "https://example.com/a", "A", Kind::Completion } },
        { Page { "https://example.com/b", "B", Kind::History } },
        { Page { "https://example.com/c", "C", Kind::Bookmark } },
        { Page { "https://example.com/d", "D", Kind::OpenTab } },
    };
    for (const auto& suggestion : suggestions) {
        std::string name = chrome::suggestion_icon_name(suggestion);
        SCOPED_TRACE(name);
        auto file = qel_spec::resolve_image_asset(name);
        ASSERT_TRUE(file) << "no picture named " << name;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file->c_str(), nullptr);
        ASSERT_NE(pixbuf, nullptr) << *file;
        ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        size_t inked = 0;
        for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
            for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x)
                inked += pixels[y * gdk_pixbuf_get_rowstride(pixbuf) + x * 4 + 3] != 0;
        }
        EXPECT_GT(inked, 0u) << "the picture draws nothing";
        g_object_unref(pixbuf);
    }
}

TEST(PrerenderedIcons, AScaledDisplayKeepsTheThemesSvgs)
{
    if (gdk_display_get_default())
        GTEST_SKIP() << "needs a process of its own: the display's scale is read when it opens";
    ::setenv("GDK_SCALE", "2", 1);
    gtk_init();
    ::unsetenv("GDK_SCALE");
    fs::path dir = WAYVANE_PRERENDERED_ICON_DIR;
    use_prerendered_icons(dir);
    EXPECT_FALSE(prerendered_icons_in_use(dir));
    EXPECT_TRUE(looked_up_file("go-previous-symbolic", chrome_icon_size, GTK_TEXT_DIR_LTR)
                    .starts_with(WAYVANE_ADWAITA_ICON_DIR));
}

TEST(PrerenderedIcons, ADisplayOpenedLaterTakesThem)
{
    if (gdk_display_get_default())
        GTEST_SKIP() << "needs a process of its own, with no display open yet";
    fs::path dir = WAYVANE_PRERENDERED_ICON_DIR;
    use_prerendered_icons(dir);
    gtk_init();
    EXPECT_TRUE(prerendered_icons_in_use(dir));
}

} // namespace
} // namespace qelapp::native
