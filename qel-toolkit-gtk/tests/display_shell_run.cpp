// A whole run under a real display: the framework's run function drives the GTK application backend, the main
// window opens, the launch phases arrive in order, and the application's own quit action ends the run.
#include "qel_core/app/run.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_toolkit_gtk/app_backend.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/qel_fixed.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qel_core::lifecycle::LifecyclePhase;
using namespace qel_toolkit_gtk;

struct Seen {
    bool mapped { false };
    std::string title;
    int default_width { 0 };
    int default_height { 0 };
    int minimum_width { 0 };
    int minimum_height { 0 };
    bool root_is_content { false };
    bool root_built { false };
    int attempts { 0 };
};

GtkWindow* first_window()
{
    GApplication* application = g_application_get_default();
    if (!application)
        return nullptr;
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
    return windows ? GTK_WINDOW(windows->data) : nullptr;
}

// Looks at the main window once it is on screen, then quits through the application's "quit" action.
void inspect_then_quit(Seen& seen)
{
    GtkWindow* window = first_window();
    if ((!window || !gtk_widget_get_mapped(GTK_WIDGET(window))) && ++seen.attempts < 200) {
        post_timeout(25, [&seen] { inspect_then_quit(seen); });
        return;
    }
    if (window) {
        seen.mapped = gtk_widget_get_mapped(GTK_WIDGET(window));
        seen.title = gtk_window_get_title(window);
        gtk_window_get_default_size(window, &seen.default_width, &seen.default_height);
        gtk_widget_get_size_request(GTK_WIDGET(window), &seen.minimum_width, &seen.minimum_height);
        qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) {
            auto* gtk_tree = dynamic_cast<GtkTree*>(&tree);
            if (!gtk_tree)
                return;
            GtkWidget* widget = gtk_tree->node(gtk_tree->main_root())->widget.gtk();
            seen.root_is_content = is_qel_fixed(widget) && gtk_widget_get_root(widget) == GTK_ROOT(window);
        });
    }
    g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "quit", nullptr);
}

TEST(GtkRun, TheRunFunctionOpensTheMainWindowAndDeliversEachLaunchPhaseOnce)
{
    setenv("QEL_APP_ID", "dev.brimholt.qel.test.run", 1);
    unsetenv("QEL_WINDOW");
    std::vector<LifecyclePhase> phases;
    for (LifecyclePhase phase : { LifecyclePhase::WillLaunch, LifecyclePhase::DidLaunch, LifecyclePhase::WillTerminate,
             LifecyclePhase::DidExit })
        qel_core::lifecycle::on_lifecycle(phase, qel::SharedFn<void()>([&phases, phase] { phases.push_back(phase); }));
    Seen seen;
    qel_core::lifecycle::on_lifecycle(
        LifecyclePhase::DidLaunch, qel::SharedFn<void()>([&seen] { post_idle([&seen] { inspect_then_quit(seen); }); }));

    qel_spec::WindowSpec spec = qel_spec::default_app_spec();
    spec.title = "Run test";
    spec.default_width = 520;
    spec.default_height = 600;
    spec.min_size = std::pair { 360.0, 420.0 };
    qel_core::app::run_application(make_app_backend({}), spec, [&seen] {
        return qel_core::app::RootBuilder([&seen](qel_core::app::NodeId root) { seen.root_built = !root.is_none(); });
    });

    EXPECT_TRUE(seen.mapped);
    EXPECT_EQ(seen.title, "Run test");
    EXPECT_EQ(seen.default_width, 520);
    EXPECT_EQ(seen.default_height, 600);
    // The minimum content height grows by the header bar above the content.
    EXPECT_EQ(seen.minimum_width, 360);
    EXPECT_GT(seen.minimum_height, 420);
    EXPECT_TRUE(seen.root_is_content);
    EXPECT_TRUE(seen.root_built);

    // A later delivery, such as the process-exit handler's, does no second DidExit.
    qel_core::app::deliver_did_exit();
    EXPECT_EQ(phases,
        (std::vector<LifecyclePhase> { LifecyclePhase::WillLaunch, LifecyclePhase::DidLaunch,
            LifecyclePhase::WillTerminate, LifecyclePhase::DidExit }));
}

} // namespace
