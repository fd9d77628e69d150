// The program entry: builds the browser's descriptor, prepares what must exist before the toolkit starts and hands
// both to the framework's run function, which returns when the application has quit. The browser itself starts when
// the first window's root is built.
#include "browser/app_entry.hpp"
#include "qel_base/panic.hpp"
#include "qel_core/app/run.hpp"
#include "qel_script/server.hpp"

#if WAYVANE_REGISTERED_TESTS
#include "browser/tests/registered_conformance_tests.hpp"
#endif

#if WAYVANE_WITH_CHROME
#include "chrome/window_root.hpp"
#else
#include "browser/startup.hpp"
#include "browser/tab_views.hpp"
#endif

#if WAYVANE_WITH_NATIVE
#include "native/backend.hpp"
#else
#include "qel_toolkit_gtk/app_backend.hpp"
#endif

#include <malloc.h>
#include <memory>
#include <utility>

namespace {

// The toolkit with its renderers (and the optional resource bundle), collected once before the run.
std::shared_ptr<qel_core::app::AppBackend> wayvane_backend()
{
#if WAYVANE_WITH_NATIVE
    return qelapp::native::make_wayvane_backend();
#else
    return qel_toolkit_gtk::make_app_backend(qel_toolkit_gtk::collect_renderers(qel_toolkit_gtk::renderer_table()));
#endif
}

// The window root: the chrome's when the chrome is part of the build; otherwise the browser starts in a bare window,
// so the core's state, session and tasks still run.
void build_window_root(qel_core::app::NodeId root)
{
#if WAYVANE_WITH_CHROME
    qelapp::chrome::browser_window_root(root);
#else
    (void)root;
    qelapp::browser::bind_tab_views(qelapp::browser::browser_start());
#endif
}

void app_main()
{
    qelapp::browser::adopt_application_id();
    qel_spec::WindowSpec spec = qelapp::browser::browser_app_spec();
    // Dormant unless QELSCRIPT_PORT and QELSCRIPT_TOKEN ask for it; the server thread then waits for the run's
    // main-thread poster through the hand-off.
    qel_script::script_start();
#if WAYVANE_REGISTERED_TESTS
    // A test build of the program: conformance runs over the automation protocol find these tests.
    qelapp::browser::register_program_conformance_tests();
#endif
    std::shared_ptr<qel_core::app::AppBackend> backend = wayvane_backend();
    qelapp::browser::prepare_application(spec);
    qel_core::app::run_application(std::move(backend), std::move(spec),
        [] { return qel_core::app::RootBuilder([](qel_core::app::NodeId root) { build_window_root(root); }); });
}

} // namespace

int main()
{
    // glibc raises its mmap threshold to the size of each large block freed, so once the first few large transient
    // buffers (pixels, images, rendering) have come and gone, later ones are carved from the heap and their pages
    // stay with the process (about 5 MiB by the time the first page is shown). A fixed threshold hands blocks from
    // 256 KiB up back to the system as they are freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    qel::install_panic_handler();
    app_main();
    return 0;
}
