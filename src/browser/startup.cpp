#include "browser/startup.hpp"

#include "browser/navigation.hpp"
#include "browser/profile_notices.hpp"
#include "browser/session_store.hpp"
#include "browser/tabs.hpp"
#include "browser/tasks.hpp"
#include "browser/title_writes.hpp"
#include "fixtures/fixture_web.hpp"
#include "library/completions.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/handler_scopes.hpp"
#include "qel_core/windows.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/thread_state.hpp"
#include "qel_reactive/watch.hpp"
#include "settings/prefs.hpp"
#include "wayvane_model/address.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qelapp::browser {

namespace {

struct BrowserExistsMarker {
    bool claimed { false };
};

// Quitting delivers the first, the end of the run the second (also when the application quit with its windows open);
// what is written at the first leaves nothing for the second.
constexpr qel_core::lifecycle::LifecyclePhase exit_phases[]
    = { qel_core::lifecycle::LifecyclePhase::WillTerminate, qel_core::lifecycle::LifecyclePhase::DidExit };

template<typename F> auto untracked(F&& body)
{
    return qel_reactive::untrack(std::forward<F>(body));
}

std::optional<std::string> start_url_from_environment()
{
    const char* value = std::getenv("WAYVANE_START_URL");
    if (!value || !qel::utf8::is_valid(value))
        return std::nullopt;
    return std::string(value);
}

int64_t max_age_ms(int64_t days)
{
    int64_t age = 0;
    if (__builtin_mul_overflow(days, day_ms, &age))
        return std::numeric_limits<int64_t>::max();
    return age;
}

void install_bars_autohide(const Browser& browser)
{
    struct Sample {
        std::optional<TabId> tab;
        std::optional<ScrollMetrics> metrics;
    };
    struct State {
        std::optional<Sample> previous;
        // None until the first automatic change, so the first one is never held off.
        std::optional<int64_t> last_change;
    };
    auto state = std::make_shared<State>();
    qel_reactive::create_effect([browser, state] {
        Sample sample;
        if (auto tab = selected_tab(browser)) {
            sample.tab = tab->id;
            sample.metrics = tab->scroll.get();
        }
        std::optional<Sample> previous = std::exchange(state->previous, sample);
        if (!previous)
            return;
        untracked([&] {
            bool hidden = browser.bars_hidden.get();
            int64_t now = browser_now();
            std::optional<bool> want;
            const auto& m = sample.metrics;
            const auto& p = previous->metrics;
            if (!sample.tab || !p || previous->tab != sample.tab) {
                want = false;
            } else if (m->after_input && state->last_change
                && now - *state->last_change < int64_t(bars_change_gap_ms)) {
                return;
            } else if (double resize = std::fabs(m->viewport_height - p->viewport_height);
                       resize > 0.5 && !(m->after_input && std::fabs(m->position - p->position) > resize + 6.0)) {
                // The view's own resize (the bars' change) moves the position by its height at most; a larger move
                // that input made counts, as when a loaded page draws the wheel's scroll and the new size at once.
                return;
            } else if (m->position <= 0.5) {
                want = false;
            } else if (m->content_height <= m->viewport_height + 1.0) {
                want = false;
            } else if (m->content_height > m->viewport_height
                && m->position + m->viewport_height >= m->content_height - 0.5) {
                if (hidden && !m->after_input)
                    want = false;
            } else {
                double delta = m->position - p->position;
                if (delta > 6.0 && m->position > 80.0 && m->after_input)
                    want = true;
                else if (hidden && delta < -6.0)
                    want = false;
            }
            if (!want || *want == hidden)
                return;
            state->last_change = now;
            // Written from a task of its own, so that the change's whole turn, the layout pass at its end included,
            // runs under the animation; inside this effect's turn the animation would be put back before the layout.
            qel_reactive::post_to_main([hidden = browser.bars_hidden, value = *want] {
                qel_core::tree::run_animated_change(
                    qel_core::tree::TransitionSpec { bars_animation_kind, bars_animation_ms },
                    [&] { hidden.set(value); });
            });
        });
    });
}

void install_selection_change(const Browser& browser)
{
    auto previous = std::make_shared<std::optional<std::string>>(browser.selected().get_untracked());
    qel_reactive::deferred_effect([selected = browser.selected()] { return selected.get(); },
        [browser, previous](const std::optional<std::string>& now_id) {
            std::optional<std::string> before = std::exchange(*previous, now_id);
            if (now_id) {
                if (auto number = parse_tab_id(*now_id)) {
                    auto chain = browser.opener_chain->borrow_mut();
                    // The run ends; its last child is kept.
                    if (!(chain->active && chain->opener == *number)) {
                        chain->active = false;
                        chain->opener = TabId {};
                    }
                }
            }
            int64_t now = browser_now();
            std::vector<std::string> order = browser.order().get();
            browser.viewed_times.update([&](auto& times) {
                if (now_id)
                    times.insert_or_assign(*now_id, now);
                if (before)
                    times.insert_or_assign(*before, now);
                std::erase_if(times, [&](const auto& entry) {
                    return std::find(order.begin(), order.end(), entry.first) == order.end();
                });
            });
            end_address_edit(browser);
            if (auto tab = selected_tab(browser)) {
                tab->viewed.set(now);
                ensure_tab_loaded(*tab);
            }
            unload_tabs_beyond(browser, live_tab_limit);
        });
}

void install_live_tab_limit(const Browser& browser)
{
    qel_reactive::deferred_effect([browser] { return count_live_tabs(browser); },
        [browser](size_t live) {
            if (live > live_tab_limit)
                unload_tabs_beyond(browser, live_tab_limit);
        });
}

void install_user_agent(const Browser& browser)
{
    qel_reactive::deferred_effect([] { return current_user_agent(); },
        [browser](const wayvane_model::UserAgentChoice&) {
            unload_tabs_beyond(browser, 0);
            if (auto tab = selected_tab(browser)) {
                if (tab->live.get())
                    put_tab_to_sleep(*tab);
                deferred_load_task(*tab);
            }
        });
}

// Whether two sessions differ in their tabs' titles alone.
bool only_titles_differ(const wayvane_model::Session& a, const wayvane_model::Session& b)
{
    return a.selected == b.selected
        && std::equal(a.tabs.begin(), a.tabs.end(), b.tabs.begin(), b.tabs.end(),
            [](const wayvane_model::SavedTab& x, const wayvane_model::SavedTab& y) {
                return x.url == y.url && x.viewed == y.viewed;
            });
}

struct SessionSave {
    wayvane_model::Session last;
    // The session as the effect last saw it, until it is written.
    std::optional<wayvane_model::Session> latest;
    bool scheduled { false };
    // Whether this window keeps the stored session now; the others follow their sessions without writing them.
    bool holder { false };
    std::optional<TitlePace> titles;
};

// The browsers of the windows still open, oldest first, each with what it would save of the session (none in fixture
// mode). The stored session is one window's: the oldest open one's. When the window holding it closes while others
// stay, the next oldest takes it over and stores its own tabs at once; a window that closes as the application ends
// keeps it.
struct StartedBrowsers {
    struct Entry {
        uint64_t serial { 0 };
        Browser browser;
        std::shared_ptr<SessionSave> save;
    };
    std::vector<Entry> open;
    uint64_t next_serial { 0 };
    bool ending { false };
};

StartedBrowsers& started_browsers()
{
    return qel_reactive::thread_state<StartedBrowsers>();
}

// Writes the session the effect last saw, unless it is the one written last. Every tab's title as it stands goes with
// it, so what the title pace held is written too.
void save_session_now(SessionSave& save)
{
    save.scheduled = false;
    if (!save.holder)
        return;
    auto latest = std::exchange(save.latest, std::nullopt);
    if (!latest || *latest == save.last)
        return;
    save.last = *latest;
    save.titles->forget_held();
    session_store_write(wayvane_model::session_to_json(*latest));
}

void save_session_at_turn_end(const std::shared_ptr<SessionSave>& save)
{
    if (std::exchange(save->scheduled, true))
        return;
    if (auto now = qel_reactive::defer_to_turn_end([save] { save_session_now(*save); }))
        (*now)();
}

// Saves the session when it changed, at most once per turn and off the interface thread. The first run only
// records what start-up restored, so start-up never writes. A change of titles alone is saved at the pace of title
// writes: a page renaming itself at every turn rewrote the whole store each time. What the pace holds is not lost
// with the window: it is written when the window closes and when the application ends, which waits for the writer.
std::shared_ptr<SessionSave> install_session_save(const Browser& browser, bool holder)
{
    auto save = std::make_shared<SessionSave>();
    save->holder = holder;
    save->last = qel_reactive::untrack([&] { return session_from_browser(browser); });
    save->titles.emplace([weak = std::weak_ptr<SessionSave>(save)] {
        if (auto held = weak.lock())
            save_session_at_turn_end(held);
    });
    qel_reactive::deferred_effect([browser] { return session_from_browser(browser); },
        [save](const wayvane_model::Session& session) {
            save->latest = session;
            if (!save->holder || save->scheduled || session == save->last)
                return;
            if (only_titles_differ(save->last, session))
                save->titles->note_change();
            else
                save_session_at_turn_end(save);
        });
    auto before_exit = qel::SharedFn<void()>([weak = std::weak_ptr<SessionSave>(save)] {
        started_browsers().ending = true;
        if (auto held = weak.lock())
            save_session_now(*held);
        session_store_flush();
    });
    for (auto phase : exit_phases)
        qel_core::lifecycle::on_lifecycle(phase, before_exit);
    return save;
}

// The window becomes the session's: what it shows now is stored at once, an empty session too.
void take_over_session(SessionSave& save)
{
    save.holder = true;
    save.last = std::exchange(save.latest, std::nullopt).value_or(save.last);
    save.titles->forget_held();
    session_store_write(wayvane_model::session_to_json(save.last));
}

// Files the window's browser among the open ones until its owner goes. The session it held passes to the oldest
// window left, unless the application is ending: then the windows close one by one, and the session stays the one
// the oldest of them showed.
void file_started_browser(const Browser& browser, std::shared_ptr<SessionSave> save)
{
    StartedBrowsers& started = started_browsers();
    uint64_t serial = ++started.next_serial;
    started.open.push_back(StartedBrowsers::Entry { serial, browser, std::move(save) });
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [serial] {
        StartedBrowsers& started = started_browsers();
        auto it = std::find_if(started.open.begin(), started.open.end(),
            [&](const StartedBrowsers::Entry& entry) { return entry.serial == serial; });
        if (it == started.open.end())
            return;
        std::shared_ptr<SessionSave> save = std::move(it->save);
        started.open.erase(it);
        if (!save || !save->holder)
            return;
        // What the title pace held goes with the window.
        save_session_now(*save);
        save->holder = false;
        if (started.ending || qel_core::windows::application_quitting())
            return;
        for (StartedBrowsers::Entry& heir : started.open) {
            if (heir.save) {
                take_over_session(*heir.save);
                return;
            }
        }
    });
}

} // namespace

wayvane_model::Session session_from_browser(const Browser& browser)
{
    std::vector<std::string> order = browser.order().get();
    std::optional<std::string> selected = browser.selected().get();
    auto viewed = browser.viewed_times.get();
    std::optional<size_t> selected_at;
    if (selected) {
        if (auto it = std::find(order.begin(), order.end(), *selected); it != order.end())
            selected_at = size_t(it - order.begin());
    }
    std::vector<std::optional<TabId>> ids = tab_ids_of(order);
    wayvane_model::Session session;
    for (size_t position = 0; position < order.size(); ++position) {
        const std::optional<TabId>& number = ids[position];
        if (!number)
            continue;
        auto tab = tab_by_id(browser, *number);
        std::string url;
        std::string title;
        if (tab) {
            bool blank = tab->blank.get();
            url = blank ? std::string() : tab_url(*tab);
            title = tab->title.get();
            if (tab->private_tab)
                continue;
        } else {
            // A tab whose view is not built yet is saved as it was opened, so the session does not shrink and grow
            // again while the views are built.
            auto opened = browser.pending_tabs.with([&](const auto& tabs) -> std::optional<NewTab> {
                auto it = tabs.find(*number);
                if (it == tabs.end())
                    return std::nullopt;
                return it->second;
            });
            if (!opened || opened->private_tab)
                continue;
            url = opened->url;
            title = opened->title;
        }
        auto time = viewed.find(order[position]);
        session.tabs.push_back(
            wayvane_model::SavedTab { std::move(url), std::move(title), time == viewed.end() ? 0 : time->second });
        if (selected_at && position <= *selected_at)
            session.selected = session.tabs.size() - 1;
    }
    if (session.tabs.empty())
        session.selected = 0;
    else
        session.selected = std::min(session.selected, session.tabs.size() - 1);
    return session;
}

Browser browser_start(std::optional<NewTab> first_tab)
{
    Browser browser = browser_state_new();
    bool first = !std::exchange(qel_reactive::thread_state<BrowserExistsMarker>().claimed, true);
    browser.persists_session = first && fixtures::fixture_state() == nullptr;
    qel_reactive::context_provide(qel_reactive::current_owner(), browser);

    wayvane_model::Session session;
    if (browser.persists_session && untracked([] { return settings::tabs_restore_pref.get(); })) {
        if (auto stored = session_store_read())
            session = wayvane_model::session_from_json(*stored);
    }
    if (int64_t days = untracked([] { return settings::tabs_close_after_pref.get(); }); days > 0)
        wayvane_model::prune_session(session, browser_now(), max_age_ms(days));

    std::optional<std::string> start_url = start_url_from_environment();
    if (first_tab) {
        insert_new_tab(browser, std::move(*first_tab), Select::Foreground);
    } else if (!session.tabs.empty() && !start_url) {
        std::vector<std::string> ids;
        for (auto& saved : session.tabs) {
            std::string id = insert_restored_tab(
                browser, std::move(saved.url), std::move(saved.title), Select::Background, std::nullopt, true);
            if (saved.viewed > 0)
                browser.viewed_times.update([&](auto& times) { times.insert_or_assign(id, saved.viewed); });
            ids.push_back(std::move(id));
        }
        if (session.selected < ids.size()
            && tab_index_of(browser.tabs_model, ids[session.selected]) == session.selected)
            browser.selected().set(ids[session.selected]);
    } else {
        std::string url;
        if (start_url) {
            url = *start_url;
        } else {
            std::string home = untracked([] { return settings::home_pref.get(); });
            url = wayvane_model::address_from_input(home).value_or(std::string());
        }
        insert_new_tab(browser, NewTab { std::nullopt, std::move(url), {}, false, false }, Select::Foreground);
    }

    watch_profile_files();
    install_bars_autohide(browser);
    install_selection_change(browser);
    install_live_tab_limit(browser);
    install_user_agent(browser);
    // Clearing all history forgets the recently closed tabs too, of every window: any of them would bring a page of
    // the history back.
    library::set_all_history_cleared_hook(qel::SharedFn<void()>([] {
        for (const Browser& each : every_browser())
            tabs_clear_closed(each);
    }));
    qel_core::lifecycle::on_lifecycle(qel_core::lifecycle::LifecyclePhase::DidReceiveMemoryWarning,
        qel::SharedFn<void()>([browser] { unload_tabs_beyond(browser, 1); }));
    if (qel_core::tree::is_tree_installed())
        qel_core::lifecycle::warn_if_lifecycle_unsupported(
            qel_core::lifecycle::LifecyclePhase::DidReceiveMemoryWarning);
    // The history's titles are the thread's, whichever window's pages wrote them.
    if (first) {
        for (auto phase : exit_phases)
            qel_core::lifecycle::on_lifecycle(phase, qel::SharedFn<void()>([] { write_held_history_titles_now(); }));
    }
    // Every window follows its session; the first one holds the stored session from the start.
    std::shared_ptr<SessionSave> save;
    if (fixtures::fixture_state() == nullptr)
        save = install_session_save(browser, browser.persists_session);
    file_started_browser(browser, std::move(save));
    return browser;
}

std::vector<Browser> every_browser()
{
    std::vector<Browser> found;
    for (const StartedBrowsers::Entry& entry : started_browsers().open)
        found.push_back(entry.browser);
    return found;
}

} // namespace qelapp::browser
