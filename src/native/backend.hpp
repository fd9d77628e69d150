// The application's toolkit: the GTK backend with the renderers the browser brings (the web view's), behind the
// framework's backend interface, so that nothing outside this folder includes a GTK or WebKit header.
#pragma once

#include "qel_core/app/run.hpp"

#include <memory>

namespace qelapp::native {

std::shared_ptr<qel_core::app::AppBackend> make_wayvane_backend();

} // namespace qelapp::native
