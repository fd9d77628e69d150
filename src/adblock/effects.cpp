/*
 * Ties the blocking preferences to the blocker and to the switches with deferred watch effects. A
 * switch has a pair of them: one carries the flag of the level in effect into its signal, the
 * other passes the signal to a changed function, which edits the preferences when the two differ.
 * That comparison ends the loop, since a value that came from the level returns equal to it. Two
 * more effects stand apart: one re-applies the blocker's configuration, the other empties the
 * add-a-list field.
 */
#include "adblock/effects.hpp"

#include "adblock/blocking.hpp"
#include "adblock/levels.hpp"
#include "browser/app_signals.hpp"
#include "settings/prefs.hpp"

#include <optional>
#include <tuple>

namespace qelapp::adblock {

Effect blocking_apply_effect()
{
    return qel_reactive::deferred_effect(
        [] {
            // The reads matter here, not the values: get() subscribes the effect to a preference,
            // and the second function takes no argument.
            return std::tuple { settings::blocking_level_pref.get(), settings::blocking_custom_pref.get(),
                settings::blocking_sites_pref.get() };
        },
        [] { apply_blocking_changes(); });
}

namespace {

// Toggle effects: at priority 0, so within one drain a switch is in step before the browser's own effects run.
constexpr uint8_t switch_priority = 0;

// The switch is written whatever it holds: its own effect finds it equal to the level and does nothing.
Effect switch_sync(Signal<bool> switch_on, qel::SharedFn<bool()> flag)
{
    return qel_reactive::deferred_effect_at(
        switch_priority, [flag] { return flag(); }, [switch_on](bool on) { switch_on.set(on); });
}

Effect switch_edit(Signal<bool> switch_on, qel::SharedFn<void(bool)> changed)
{
    return qel_reactive::deferred_effect_at(
        switch_priority, [switch_on] { return switch_on.get(); }, [changed](bool on) { changed(on); });
}

} // namespace

Effect document_switch_sync_effect(Signal<bool> switch_on)
{
    return switch_sync(switch_on, [] { return current_blocking_level().document_blocking(); });
}

Effect same_site_switch_sync_effect(Signal<bool> switch_on)
{
    return switch_sync(switch_on, [] { return current_blocking_level().same_site_blocking(); });
}

void document_switch_changed(bool on)
{
    // With the flag on, a switch synced to true stops here; turned off by hand, false differs from
    // true and the level becomes Custom, its same-site flag kept.
    if (on != level_document_blocking())
        set_blocking_options(on, std::nullopt);
}

void same_site_switch_changed(bool on)
{
    if (on != level_same_site_blocking())
        set_blocking_options(std::nullopt, on);
}

void list_switch_changed(const std::string& list_id, bool on)
{
    if (on != blocking_preset_includes_untracked(list_id))
        set_list_enabled(list_id, on);
}

Effect document_switch_effect(Signal<bool> switch_on)
{
    return switch_edit(switch_on, [](bool on) { document_switch_changed(on); });
}

Effect same_site_switch_effect(Signal<bool> switch_on)
{
    return switch_edit(switch_on, [](bool on) { same_site_switch_changed(on); });
}

Effect list_switch_sync_effect(Signal<bool> switch_on, std::string list_id)
{
    // The id is captured by value because the effect runs long after this call has returned.
    return switch_sync(switch_on, [list_id] { return blocking_preset_includes(list_id); });
}

Effect list_switch_effect(Signal<bool> switch_on, std::string list_id)
{
    return switch_edit(switch_on, [list_id](bool on) { list_switch_changed(list_id, on); });
}

Effect add_list_clear_effect(Signal<std::string> address)
{
    return qel_reactive::deferred_effect([] { return browser::add_list_state_signal().get(); },
        [address](const browser::AddListState& state) {
            if (std::holds_alternative<browser::add_list::Done>(state))
                address.set(std::string());
        });
}

} // namespace qelapp::adblock
