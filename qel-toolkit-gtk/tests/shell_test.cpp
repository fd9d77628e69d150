// The application shell's pure parts: identity, command line, renderer collection.
#include "qel_base/log.hpp"
#include "qel_toolkit_gtk/named_icons.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/windows.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace qel_toolkit_gtk;

TEST(Shell, ApplicationIdComesFromTheEnvironment)
{
    // Cleared first, so a value inherited from the calling environment cannot decide the result.
    unsetenv("QEL_APP_ID");
    EXPECT_EQ(application_id(), "dev.brimholt.qel.app");
    setenv("QEL_APP_ID", "org.example.Test", 1);
    EXPECT_EQ(application_id(), "org.example.Test");
    // The byte 0xff never occurs in valid UTF-8, so this value cannot be an application id and the
    // default is used instead.
    setenv("QEL_APP_ID", "bad\xff", 1);
    EXPECT_EQ(application_id(), "dev.brimholt.qel.app");
    // The environment belongs to the whole process, so a value left here would reach the tests
    // that run later.
    unsetenv("QEL_APP_ID");
}

TEST(Shell, GLibSeesItemsOnlyAfterTheSeparator)
{
    // With no items there is no separator either, just the program name.
    EXPECT_EQ(gtk_command_line({}), (std::vector<std::string> { "qel" }));
    // GLib stops reading options at "--". Without it "--weird" would be taken for an option
    // instead of being handed on as an item.
    EXPECT_EQ(gtk_command_line({ "https://a.test/", "--weird" }),
        (std::vector<std::string> { "qel", "--", "https://a.test/", "--weird" }));
}

TEST(Shell, FontFacesAndOpenedFilesBecomeCatalogText)
{
    struct Case {
        const char* name;
        int weight;
        PangoStyle style;
        FontFaceEntry expected;
    };
    // An empty face name is composed from weight and style, while a given name is kept. The last
    // number fits weight / 100 - 1 with the weight held to 100..900: 700 gives 6, 1000 counts as
    // 900 and gives 8, and 50 counts as 100 and gives 0.
    const Case cases[] = {
        { "", 700, PANGO_STYLE_ITALIC, { "Bold Italic", true, 6 } },
        { "", 400, PANGO_STYLE_OBLIQUE, { "Regular Italic", true, 3 } }, // oblique counts as italic
        { "Heavy", 1000, PANGO_STYLE_NORMAL, { "Heavy", false, 8 } }, // ultra-heavy counts as 900
        { "Hairline", 50, PANGO_STYLE_NORMAL, { "Hairline", false, 0 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(font_face_entry(c.name, c.weight, c.style), c.expected) << c.name << " " << c.weight;

    GFile* files[] = { g_file_new_for_path("/tmp/a b.html"), g_file_new_for_uri("https://example.test/x?y=1") };
    // A local path becomes a file URI with its space escaped as %20; a file made from a URI keeps
    // its query.
    EXPECT_EQ(file_uris(files), (std::vector<std::string> { "file:///tmp/a%20b.html", "https://example.test/x?y=1" }));
    // The test still owns the reference it got for each file on creation and gives it back here.
    for (GFile* file : files)
        g_object_unref(file);
}

struct Captured final : qel::log::Sink {
    std::vector<std::string> lines;
    void write(const qel::log::Record& record) override
    {
        // Target and message are copied into one string, so the lines can be read after the record
        // is gone.
        lines.push_back(std::string(record.target) + ": " + std::string(record.message));
    }
};

RendererEntry first()
{
    return { "qel.piece.stepper", nullptr, nullptr, nullptr, nullptr };
}
RendererEntry second()
{
    // Same kind as first(), with an unmount callback as the only difference. That callback later
    // tells which of the two entries was kept.
    RendererEntry entry { "qel.piece.stepper", nullptr, nullptr, nullptr, nullptr };
    entry.unmount = [](GtkWidget*) {};
    return entry;
}
RendererEntry other()
{
    return { "qel.piece.combobox", nullptr, nullptr, nullptr, nullptr };
}

TEST(Shell, ADuplicateRendererKeepsTheLaterEntryAndIsReported)
{
    auto sink = std::make_shared<Captured>();
    qel::log::set_sink(sink);
    setenv("QEL_GRESOURCE", "/nonexistent/bundle.gresource", 1); // missing: quietly skipped
    // The two stepper entries are not neighbours, so the duplicate has to be found by kind across
    // the whole table.
    const RendererFactory table[] = { first, other, second };
    RendererRegistry registry = collect_renderers(table);
    // Environment and log sink are both process-wide and are reset before the checks, because a
    // failing ASSERT leaves the test at once and would skip any cleanup after it.
    unsetenv("QEL_GRESOURCE");
    qel::log::set_sink(nullptr);
    // Three factories but two kinds: the later stepper replaces the earlier one instead of being
    // added.
    EXPECT_EQ(registry.entries.size(), 2u);
    ASSERT_NE(registry.find("qel.piece.stepper"), nullptr);
    EXPECT_TRUE(bool(registry.find("qel.piece.stepper")->unmount));
    // The exact list also shows that the missing resource bundle left no line in the log.
    EXPECT_EQ(sink->lines,
        (std::vector<std::string> {
            "qel_spec: duplicate renderer for piece kind qel.piece.stepper — later registration wins" }));
}

TEST(Shell, AWindowDescriptionBecomesTheWindowsOptions)
{
    qel_spec::WindowSpec spec;
    spec.title = "Wayvane";
    spec.default_width = 1280;
    spec.default_height = 840;
    spec.min_size = std::pair { 360.0, 420.0 };
    // The description holds its flags as numbers, and the options turn them into booleans. Each is
    // set here to the opposite of what an untouched description gives, so both outcomes are
    // covered.
    spec.start_hidden = 1;
    spec.resizable = 0;
    spec.decorated = 0;
    spec.background_style = qel_spec::WindowMaterial::Transparent;
    WindowOptions options = window_options_from_spec(spec);
    EXPECT_EQ(options.title, "Wayvane");
    EXPECT_EQ(options.width, 1280);
    EXPECT_EQ(options.height, 840);
    EXPECT_EQ(options.min_size, (std::pair { 360.0, 420.0 }));
    EXPECT_TRUE(options.hidden);
    EXPECT_FALSE(options.resizable);
    EXPECT_FALSE(options.decorated);
    EXPECT_EQ(options.material, qel_core::tree::WindowMaterial::Transparent);
    // The description says nothing about the title bar, so this is the value an unset style leads
    // to.
    EXPECT_EQ(options.title_bar_style, qel_core::tree::TitleBarStyle::HeaderBar);

    WindowOptions plain = window_options_from_spec(qel_spec::WindowSpec {});
    EXPECT_FALSE(plain.hidden);
    EXPECT_TRUE(plain.resizable);
    EXPECT_TRUE(plain.decorated);
}

TEST(Shell, CursorsByIndexOrNameAndTheInheritedCursor)
{
    using qel_core::tree::Cursor;
    using qel_core::tree::CursorShape;
    // No name means that the cursor is inherited. That is the answer for an empty cursor, for
    // Default and for the number 25, while a cursor given as text is passed on as it is.
    const std::pair<Cursor, std::optional<std::string>> cases[] = {
        { Cursor {}, std::nullopt },
        { Cursor { CursorShape::Default }, std::nullopt },
        { Cursor { CursorShape::Pointer }, "pointer" },
        { Cursor { CursorShape::Hidden }, "none" },
        { Cursor { CursorShape::ResizeRow }, "row-resize" },
        { Cursor { CursorShape(25) }, std::nullopt },
        { Cursor { std::string("zoom-in") }, "zoom-in" },
    };
    for (const auto& [cursor, name] : cases)
        EXPECT_EQ(cursor_name(cursor), name) << cursor.index();
}

TEST(Shell, LauncherValuesChangeOnePartAtATime)
{
    LauncherProps last { 3, 0.5, true };
    EXPECT_EQ(launcher_with_badge(last, LauncherBadge { int64_t(7) }), (LauncherProps { 7, 0.5, true }));
    // Zero and an empty badge still return a value, one without a count, so that the old 3 gets
    // cleared. That differs from returning nothing, which leaves the launcher as it was.
    EXPECT_EQ(launcher_with_badge(last, LauncherBadge { int64_t(0) }), (LauncherProps { std::nullopt, 0.5, true }));
    EXPECT_EQ(launcher_with_badge(last, LauncherBadge {}), (LauncherProps { std::nullopt, 0.5, true }));
    // A badge this desktop cannot show sends nothing.
    EXPECT_EQ(launcher_with_badge(last, LauncherBadge { LauncherText { "new" } }), std::nullopt);

    // The count stays 3 throughout, but progress and urgency are rebuilt from the kind. For kind 2
    // the earlier { 3, 0.5, true } becomes 0.25 with no urgency; kinds 0 and 1 ignore the given
    // 0.25 and clear both; 4 and 5 set urgency.
    const std::tuple<uint64_t, LauncherProps> progress[] = {
        { 0, { 3, std::nullopt, std::nullopt } },
        { 1, { 3, std::nullopt, std::nullopt } },
        { 2, { 3, 0.25, std::nullopt } },
        { 3, { 3, 0.25, std::nullopt } },
        { 4, { 3, 0.25, true } },
        { 5, { 3, 0.25, true } },
    };
    for (const auto& [kind, expected] : progress)
        EXPECT_EQ(launcher_with_progress(last, kind, 0.25), expected) << kind;
}

TEST(Shell, TheLauncherDesktopIdFallsBackWhenTheAppIdIsUnsetOrEmpty)
{
    unsetenv("QEL_APP_ID");
    // The variable is the same one application_id() reads, but the fallback here is a different
    // id.
    EXPECT_EQ(launcher_desktop_id(), "org.tollway.app.Wayvane");
    // Set but empty counts the same as not set.
    setenv("QEL_APP_ID", "", 1);
    EXPECT_EQ(launcher_desktop_id(), "org.tollway.app.Wayvane");
    setenv("QEL_APP_ID", "org.example.Test", 1);
    EXPECT_EQ(launcher_desktop_id(), "org.example.Test");
    unsetenv("QEL_APP_ID");
}

TEST(Shell, ResizeEdgesLieInASixPixelBandWithCornersFirst)
{
    // In a 100 by 100 window, (3, 3) lies in both the top and the left band and must give corner
    // 0, not edge 1 or 3. The band ends before 6 and begins after 94, so (6, 6) and (94, 94) are
    // already inside. The numbers follow GDK's surface edges, from north-west 0 to south-east 7.
    const std::tuple<double, double, std::optional<uint8_t>> cases[] = {
        { 3, 3, 0 },
        { 50, 3, 1 },
        { 97, 2, 2 },
        { 3, 50, 3 },
        { 97, 50, 4 },
        { 3, 97, 5 },
        { 50, 97, 6 },
        { 97, 97, 7 },
        { 50, 50, std::nullopt },
        { 6, 6, std::nullopt },
        { 94, 94, std::nullopt },
    };
    for (const auto& [x, y, edge] : cases)
        EXPECT_EQ(resize_edge_at(x, y, 100, 100), edge) << x << "," << y;
}

TEST(Shell, TheDecorationLayoutDropsTheButtonsTheWindowDoesNotAllow)
{
    // The colon separates the buttons at the start of the title bar from those at its end. The
    // three flags stand for close, minimize and maximize, in that order.
    constexpr std::string_view layout = "menu:minimize,maximize,close";
    EXPECT_EQ(filter_decoration_layout(layout, true, true, true), layout);
    EXPECT_EQ(filter_decoration_layout(layout, true, false, true), "menu:maximize,close");
    // The colon and "menu" stay even when all three buttons go, so what is left keeps its side.
    EXPECT_EQ(filter_decoration_layout(layout, false, false, false), "menu:");
    EXPECT_EQ(filter_decoration_layout("close,minimize:appmenu", false, true, true), "minimize:appmenu");
    EXPECT_EQ(filter_decoration_layout("", true, true, true), "");
}

TEST(Shell, SymbolsListTheirThemeCandidatesInOrder)
{
    // Copies the candidates into a vector, because a span has no equality operator of its own.
    auto names = [](qel_spec::Symbol symbol) {
        auto span = symbol_icon_candidates(symbol);
        return std::vector<std::string>(span.begin(), span.end());
    };
    EXPECT_EQ(names(qel_spec::Symbol::Add), (std::vector<std::string> { "list-add-symbolic" }));
    EXPECT_EQ(names(qel_spec::Symbol::Star),
        (std::vector<std::string> { "starred-symbolic", "non-starred-symbolic", "star-symbolic" }));
    EXPECT_EQ(names(qel_spec::Symbol::History),
        (std::vector<std::string> { "document-open-recent-symbolic", "document-open-recent" }));
    // These values have no icon, and the answer is an empty list rather than a substitute name.
    for (uint8_t none : { 48, 49, 53, 58, 59, 60, 61, 62, 63, 64, 255 })
        EXPECT_TRUE(names(static_cast<qel_spec::Symbol>(none)).empty()) << int(none);
}

} // namespace

TEST(ShellLauncher, PropsReadInTheirLogForm)
{
    using qel_toolkit_gtk::LauncherProps;
    struct Case {
        LauncherProps props;
        std::string_view text;
    };
    // An unset part reads None. A whole progress value keeps its decimal, 1.0 and not 1, and a
    // negative count keeps its sign.
    for (const Case& c : {
             Case { {}, "LauncherProps { count: None, progress: None, urgent: None }" },
             Case { { 3, 1.0, true }, "LauncherProps { count: Some(3), progress: Some(1.0), urgent: Some(true) }" },
             Case {
                 { -2, 0.25, false }, "LauncherProps { count: Some(-2), progress: Some(0.25), urgent: Some(false) }" },
         })
        EXPECT_EQ(qel_toolkit_gtk::launcher_props_debug(c.props), c.text);
}
