#include "qel_base/panic.hpp"
#include "qel_core/app/run.hpp"
#include "qel_spec/window_spec.hpp"
#include "qel_toolkit_gtk/app_backend.hpp"

#include <utility>

namespace {

qel_spec::WindowSpec wayvane_spec()
{
    qel_spec::WindowSpec spec = qel_spec::default_app_spec();
    spec.title = "Wayvane";
    spec.version = WAYVANE_VERSION;
    spec.default_width = 1280;
    spec.default_height = 840;
    spec.min_size = std::pair { 360.0, 420.0 };
    return spec;
}

} // namespace

int main()
{
    qel::install_panic_handler();
    auto renderers = qel_toolkit_gtk::collect_renderers(qel_toolkit_gtk::renderer_table());
    // The browser's views are not built yet: the main window opens with an empty root.
    qel_core::app::run_application(qel_toolkit_gtk::make_app_backend(std::move(renderers)), wayvane_spec(),
        [] { return qel_core::app::RootBuilder([](qel_core::app::NodeId) {}); });
    return 0;
}
