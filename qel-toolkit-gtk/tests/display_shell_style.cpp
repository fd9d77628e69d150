// The application's styling under a real display: colour scheme and animations follow the environment, and the
// application's own settings reach the toolkit.
#include "display_fixture.hpp"
#include "qel_base/log.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/tree/app_setting.hpp"

#include <epoxy/gl.h>

namespace {

using namespace qel_toolkit_gtk::display_testing;

bool animations_enabled()
{
    gboolean enabled = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &enabled, nullptr);
    return enabled;
}

TEST(GtkDisplay, StartUpFollowsTheThemeAndScriptVariables)
{
    // Only the exact lower-case names force a scheme; an empty script variable counts as unset.
    setenv("QEL_THEME", "Dark", 1);
    setenv("QEL_SCRIPT", "", 1);
    run_app("style-unforced", [](App&) {
        EXPECT_NE(adw_style_manager_get_color_scheme(adw_style_manager_get_default()), ADW_COLOR_SCHEME_FORCE_DARK);
        EXPECT_EQ(animations_enabled(), !qel_core::ambient::reduce_motion_forced());
    });

    setenv("QEL_THEME", "dark", 1);
    setenv("QEL_SCRIPT", "1", 1);
    run_app("style-forced", [](App&) {
        EXPECT_EQ(adw_style_manager_get_color_scheme(adw_style_manager_get_default()), ADW_COLOR_SCHEME_FORCE_DARK);
        EXPECT_FALSE(animations_enabled());
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    });
    unsetenv("QEL_THEME");
    unsetenv("QEL_SCRIPT");
}

struct SettingWarnings final : qel::log::Sink {
    std::vector<std::string> lines;
    void write(const qel::log::Record& record) override
    {
        if (record.level == qel::log::Level::Warn)
            lines.emplace_back(record.message);
    }
};

// How wide the widget's own font sets a text.
int text_width(GtkWidget* widget)
{
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, "Settings reach the toolkit");
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    g_object_unref(layout);
    return width;
}

TEST(GtkDisplay, ApplicationSettingsApplyAndWhatTheToolkitDoesNotTakeIsReported)
{
    unsetenv("QEL_SCRIPT");
    run_app("app-settings", [](App& app) {
        using qel_core::tree::AppSetting;
        auto apply = [](AppSetting setting) { with_tree([&](NativeTree& tree) { tree.set_app_setting(setting); }); };
        GtkSettings* settings = gtk_settings_get_default();
        char* font = nullptr;
        g_object_get(settings, "gtk-font-name", &font, nullptr);
        std::string desktop_font = font ? font : "";
        g_free(font);

        // A larger desktop font: a field in the desktop's font needs more room.
        TextFieldProps props;
        props.text = "Settings reach the toolkit";
        NodeId field = build("qel.text_field", qel::ErasedRef::of(props));
        attach(app.root(), field);
        relayout();
        GtkWidget* widget = app.widget(field);
        int before = text_width(widget);
        apply({ "gtk-font-name", std::string("Sans 30") });
        // Styles are looked up again at the next frame.
        EXPECT_TRUE(spin_until([&] { return text_width(widget) > before * 3 / 2; })) << text_width(widget);

        // Animations off: the tree reads it, and so does the framework once the tree is free again.
        apply({ "gtk-enable-animations", false });
        EXPECT_FALSE(animations_enabled());
        EXPECT_FALSE(with_tree([](NativeTree& tree) { return tree.animations_enabled(); }));
        EXPECT_TRUE(qel_core::ambient::reduce_motion_enabled());
        apply({ "gtk-enable-animations", true });
        EXPECT_TRUE(animations_enabled());
        EXPECT_EQ(qel_core::ambient::reduce_motion_enabled(), qel_core::ambient::reduce_motion_forced());
        // Numbers convert to the setting's own type.
        apply({ "gtk-double-click-time", int64_t(350) });
        int double_click = 0;
        g_object_get(settings, "gtk-double-click-time", &double_click, nullptr);
        EXPECT_EQ(double_click, 350);

        // A name the toolkit has no setting for, a value of another kind and one out of range change nothing.
        auto warnings = std::make_shared<SettingWarnings>();
        qel::log::set_sink(warnings);
        apply({ "gtk-no-such-setting", true });
        apply({ "gtk-enable-animations", std::string("no") });
        apply({ "gtk-double-click-time", int64_t(-5) });
        qel::log::set_sink(nullptr);
        EXPECT_TRUE(animations_enabled());
        g_object_get(settings, "gtk-double-click-time", &double_click, nullptr);
        EXPECT_EQ(double_click, 350);
        EXPECT_EQ(warnings->lines,
            (std::vector<std::string> { "app setting \"gtk-no-such-setting\" is not a toolkit setting; ignored",
                "app setting \"gtk-enable-animations\" takes a value of type gboolean; the value given is refused",
                "app setting \"gtk-double-click-time\" takes a value of type gint; the value given is refused" }));
        apply({ "gtk-font-name", desktop_font });
    });
}

TEST(GtkDisplay, AnEmptyApplicationIdRunsWithoutOne)
{
    setenv("QEL_APP_ID", "", 1);
    bool ran = false;
    const char* id = "unset";
    WindowOptions options;
    options.width = 200;
    options.height = 100;
    int status = run_gtk_application({}, options, [&](std::shared_ptr<ShellRecord> shell, GtkWindow*, double) {
        ran = true;
        id = g_application_get_application_id(G_APPLICATION(shell->application));
        g_application_quit(G_APPLICATION(shell->application));
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(id, nullptr);
    unsetenv("QEL_APP_ID");
}

// GL_RENDERER as a GL context of the display reads it.
std::string context_renderer_name(GdkDisplay* display)
{
    GdkGLContext* context = gdk_display_create_gl_context(display, nullptr);
    if (!context || !gdk_gl_context_realize(context, nullptr)) {
        g_clear_object(&context);
        return {};
    }
    gdk_gl_context_make_current(context);
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::string result = name ? name : "";
    gdk_gl_context_clear_current();
    g_object_unref(context);
    return result;
}

} // namespace

TEST(GtkDisplay, WindowsDrawWithCairoWhereGLRunsOnTheCPU)
{
    for (const auto& [renderer, software] : std::vector<std::pair<std::string, bool>> {
             { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
             { "softpipe", true },
             { "Mesa DRI Intel(R) UHD Graphics 620 (KBL GT2)", false },
             { "AMD Radeon RX 6600 (navy_flounder, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false },
             { "", false },
         })
        EXPECT_EQ(names_software_rasterizer(renderer), software) << renderer;

    auto renderer_of = [](GtkWindow* window) {
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
        return std::string(renderer ? G_OBJECT_TYPE_NAME(renderer) : "");
    };
    // A renderer the user names is kept, whatever draws GL.
    setenv("GSK_RENDERER", "gl", 1);
    run_app("renderer-asked", [&](App& app) {
        EXPECT_FALSE(choose_renderer(gtk_widget_get_display(GTK_WIDGET(app.window))));
        EXPECT_EQ(renderer_of(app.window), "GskGLRenderer");
    });
    unsetenv("GSK_RENDERER");

    // The test display (Xvfb) has no GPU: its GL is llvmpipe, so a window started now draws with cairo.
    run_app("renderer-chosen", [&](App& app) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(app.window));
        std::optional<std::string> gl = gl_renderer_name(display);
        ASSERT_TRUE(gl.has_value());
        bool software = names_software_rasterizer(*gl);
        EXPECT_EQ(renderer_of(app.window), software ? "GskCairoRenderer" : "GskGLRenderer") << *gl;
        EXPECT_FALSE(choose_renderer(display)); // chosen once, at start-up
        // The driver tells the name without a GL context, and it is the one a context reads.
        std::optional<std::string> queried = queried_renderer_name(display);
        ASSERT_TRUE(queried.has_value());
        EXPECT_EQ(*queried, context_renderer_name(display));
    });
}
