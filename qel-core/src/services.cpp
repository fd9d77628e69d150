/*
 * Connects the framework services to the function entries through which the rest of the core calls
 * them: the pump's module table and the app links. Each entry is a captureless lambda that adapts
 * its arguments where needed and forwards to a service, so the callers need not depend on the
 * service modules.
 */
#include "qel_core/services.hpp"

#include "core_state.hpp"
#include "qel_core/app/links.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/list.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/windows.hpp"

namespace qel_core {

namespace {

template<typename Fn, typename F> void fill(Fn& entry, F&& value)
{
    // An entry already set is kept, so a second installation changes nothing and a function put in
    // beforehand wins.
    if (!entry)
        entry = std::forward<F>(value);
}

} // namespace

void install_service_entries()
{
    PumpModules& modules = core_state_app().modules;
    fill(modules.dialog_result, [](uint64_t id, tree::DialogAnswer answer) {
        present::respond_dialog(id, present::from_native_answer(std::move(answer)));
    });
    fill(modules.nav_upkeep, [] { nav::publish_current_route(); });
    fill(modules.sync_back_enabled, [] { nav::sync_back_enabled(); });
    fill(modules.system_back, [] { nav::system_back(); });
    fill(modules.lifecycle_dispatch, [](lifecycle::LifecyclePhase phase) {
        // The phase is a byte from the toolkit: one past the last is dropped.
        if (phase <= lifecycle::LifecyclePhase::DidExit)
            lifecycle::lifecycle_dispatch(phase);
    });
    // An aliased toolbar id resolves to the id it stands for; one without an alias, say 12, comes
    // back as 12.
    fill(modules.resolve_action_id, [](uint64_t id) { return toolbar::toolbar_alias(id).value_or(id); });
    fill(modules.toolbar_apply_update, [](uint64_t native_id, tree::EventData data) {
        if (!data)
            return;
        // A payload of another type is ignored, just like missing data.
        if (const auto* box = data->downcast<toolbar::ToolbarEventBox>())
            toolbar::toolbar_apply_update_by_id(native_id, box->event);
    });
    fill(modules.list_translate,
        [](NodeId node, tree::EventPayload payload) { return list::translate_list_event(node, std::move(payload)); });
    fill(modules.nav_reset, [] { nav::reset_nav_state(); });

    app::AppLinks& links = app::app_links();
    fill(links.install_app_menu, [] { menu::install_app_menu(); });
    fill(links.forget_window_toolbar, [](NodeId root) { toolbar::remove_window_toolbars(root); });
    fill(links.notify_window_flag, [](uint8_t value) { windows::notify_window_flag(value); });
    fill(links.notify_window_value, [](uint8_t value) { windows::notify_window_value(value); });
}

} // namespace qel_core
