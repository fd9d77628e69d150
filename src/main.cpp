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
    // Drawing in software (cairo) takes and frees several window-sized pixel buffers in every frame. Mapped afresh
    // each time, their pages were faulted in and unmapped again on every frame, which cost the interface thread far
    // more than the drawing itself (page to page: ~110 ms of its CPU per page, against ~20 with the buffers reused).
    // So blocks up to glibc's largest threshold come from the heap, and the heap keeps up to a full-HD frame's
    // buffers free at its top for the next frame instead of handing them back. A fixed threshold also keeps glibc
    // from moving it on its own.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    qel::install_panic_handler();
    app_main();
    return 0;
}
