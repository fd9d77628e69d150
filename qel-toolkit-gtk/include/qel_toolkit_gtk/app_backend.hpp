// The toolkit side of the framework's run function: posting onto the GLib main loop, running the libadwaita
// application, and handing the activated main window (its node tree, its content size, the event route) to the
// framework. Never reaches the framework except through the activation callback and the installed event handler.
#pragma once

#include "qel_core/app/run.hpp"
#include "qel_toolkit_gtk/renderers.hpp"

#include <memory>

namespace qel_toolkit_gtk {

struct ShellRecord;

class GtkAppBackend final : public qel_core::app::AppBackend {
public:
    explicit GtkAppBackend(RendererRegistry renderers);

    void post_idle(std::move_only_function<void()> callback) override;
    void post_timeout(uint32_t delay_ms, std::move_only_function<void()> callback) override;
    // Runs once per backend: the renderers move into the application's node tree.
    void run(const qel_spec::WindowSpec& spec, qel_core::app::ActivationCallback activate) override;

private:
    RendererRegistry m_renderers;
    bool m_ran { false };
};

// The main window as the framework receives it on activation.
class GtkActivatedWindow final : public qel_core::app::ActivatedWindow {
public:
    GtkActivatedWindow(std::shared_ptr<ShellRecord> shell, double width, double height);

    void set_event_handler(qel_core::app::ToolkitEventHandler handler) override;
    std::unique_ptr<qel_core::tree::NativeTree> build_main_tree() override;
    double content_width() const override { return m_width; }
    double content_height() const override { return m_height; }

private:
    std::shared_ptr<ShellRecord> m_shell;
    double m_width;
    double m_height;
};

std::shared_ptr<GtkAppBackend> make_app_backend(RendererRegistry renderers);

} // namespace qel_toolkit_gtk
