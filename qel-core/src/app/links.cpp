#include "qel_core/app/links.hpp"

namespace qel_core::app {

AppLinks& app_links()
{
    // Shared callables only: destroying them at thread exit reaches nothing else.
    thread_local AppLinks links;
    return links;
}

} // namespace qel_core::app
