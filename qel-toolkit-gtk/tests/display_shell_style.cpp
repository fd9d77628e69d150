// The application's start-up styling under a real display: colour scheme and animations follow the environment.
#include "display_fixture.hpp"
#include "qel_core/ambient.hpp"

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

} // namespace
