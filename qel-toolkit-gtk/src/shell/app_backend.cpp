#include "qel_toolkit_gtk/app_backend.hpp"

#include "qel_base/panic.hpp"
#include "qel_core/app/open_requests.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/window_keys.hpp"
#include "qel_toolkit_gtk/windows.hpp"

namespace qel_toolkit_gtk {

GtkAppBackend::GtkAppBackend(RendererRegistry renderers)
    : m_renderers(std::move(renderers))
{ }

void GtkAppBackend::post_idle(std::move_only_function<void()> callback)
{
    qel_toolkit_gtk::post_idle(std::move(callback));
}

void GtkAppBackend::post_timeout(uint32_t delay_ms, std::move_only_function<void()> callback)
{
    qel_toolkit_gtk::post_timeout(delay_ms, std::move(callback));
}

void GtkAppBackend::run(const qel_spec::WindowSpec& spec, qel_core::app::ActivationCallback activate)
{
    if (m_ran)
        qel::panic("the GTK application backend runs once");
    m_ran = true;
    WindowOptions options = window_options_from_spec(spec);
    double width = options.width;
    // Documents named on the command line reach the application through GLib's "open", which queues them for the
    // framework; the framework's own read of the command line then finds them taken.
    std::vector<std::string> items = qel_core::app::take_command_line_documents();
    // Transports that can be driven by this thread's loop deliver here, without a thread of their own to wake it.
    install_loop_watch();
    run_gtk_application(
        std::move(m_renderers), std::move(options),
        [activate, width](std::shared_ptr<ShellRecord> shell, GtkWindow*, double usable_height) {
            GtkActivatedWindow window(std::move(shell), width, usable_height);
            activate(window);
        },
        std::move(items));
    // The node tree holds widgets and the backend's tables keyed by them: both go now, while the toolkit's per-thread
    // state is alive, not at thread exit in whatever order the thread's destructors run.
    if (qel_core::tree::is_tree_installed())
        qel_core::tree::install_tree(nullptr);
    qel_core::tree::install_window_keys({});
    toolkit_clear_event_handler();
}

GtkActivatedWindow::GtkActivatedWindow(std::shared_ptr<ShellRecord> shell, double width, double height)
    : m_shell(std::move(shell))
    , m_width(width)
    , m_height(height)
{ }

void GtkActivatedWindow::set_event_handler(qel_core::app::ToolkitEventHandler handler)
{
    toolkit_set_event_handler([handler = std::move(handler)](uint64_t node,
                                  qel_core::tree::EventPayload event) mutable { handler(node, std::move(event)); });
}

std::unique_ptr<qel_core::tree::NativeTree> GtkActivatedWindow::build_main_tree()
{
    WidgetRef content = widget_ref(m_shell->main_content);
    // Keys the framework presses on a node reach its window's shortcuts first, as the keyboard's do.
    qel_core::tree::install_window_keys(&offer_key_to_window);
    return std::make_unique<GtkTree>(make_gtk_backend(m_shell), std::move(content), m_width, m_height);
}

std::shared_ptr<GtkAppBackend> make_app_backend(RendererRegistry renderers)
{
    return std::make_shared<GtkAppBackend>(std::move(renderers));
}

} // namespace qel_toolkit_gtk
