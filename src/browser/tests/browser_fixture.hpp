// The browser core on a fresh interface thread with everything outside it faked: a clock the test moves, web views
// that record what they were asked and answer when the test says so, a search-suggestion fetch the test answers,
// and the desktop's external opener. Preferences and the library live in a private folder and in memory.
#pragma once

#include "browser/page_agent.hpp"
#include "browser/session_store.hpp"
#include "browser/startup.hpp"
#include "browser/state.hpp"
#include "browser/tab_views.hpp"
#include "library/completions.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_part_http/client/selection.hpp"
#include "qel_part_http/simulation/simulation.hpp"
#include "qel_part_preferences/file.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/watch.hpp"
#include "store/library_store.hpp"
#include "testing/interface_thread.hpp"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace qelapp::browser::testing {

// An answer the test gives later: the future is pending until `resolve`.
template<typename T> struct PendingAnswer {
    std::optional<T> value;
    std::optional<qel::Waker> waker;
    void resolve(T answer)
    {
        value = std::move(answer);
        if (auto w = std::exchange(waker, std::nullopt))
            w->wake();
    }
};

template<typename T> class AnswerFuture final : public qel::Future<T> {
public:
    explicit AnswerFuture(std::shared_ptr<PendingAnswer<T>> answer)
        : m_answer(std::move(answer))
    { }
    qel::Poll<T> poll(qel::Context& cx) override
    {
        if (m_answer->value)
            return std::move(*m_answer->value);
        m_answer->waker = cx.waker();
        return qel::pending;
    }

private:
    std::shared_ptr<PendingAnswer<T>> m_answer;
};

template<typename T> qel::Task<T> await_answer(std::shared_ptr<PendingAnswer<T>> answer)
{
    co_return co_await AnswerFuture<T>(std::move(answer));
}

struct PageCall {
    TabId tab;
    bool data { false }; // a website-data request rather than a script
    std::string text;
    std::shared_ptr<PendingAnswer<WebViewOutcome>> answer;
    bool isolated { false }; // evaluated in the view's isolated script world
};

// Everything the fake web views of a thread saw.
struct FakeWeb {
    std::vector<PageCall> calls;
    std::vector<std::tuple<TabId, std::string, std::string>> allowed_certificates;
    // Per tab, what its view was told to do: "load <url>", "back", "forward", "reload", "stop".
    std::map<TabId, std::vector<std::string>> commands;

    // The calls not answered yet whose text holds `needle`.
    std::vector<PageCall*> pending(std::string_view needle)
    {
        std::vector<PageCall*> found;
        for (auto& call : calls) {
            if (!call.answer->value && call.text.find(needle) != std::string::npos)
                found.push_back(&call);
        }
        return found;
    }
};

class FakePageAgent final : public PageAgent {
public:
    FakePageAgent(std::shared_ptr<FakeWeb> web, TabId tab)
        : m_web(std::move(web))
        , m_tab(tab)
    { }
    PageRequest evaluate(std::string script) override { return record(false, std::move(script)); }
    PageRequest evaluate_isolated(std::string script) override { return record(false, std::move(script), true); }
    PageRequest data_request(std::string json) override { return record(true, std::move(json)); }
    void allow_certificate(std::string_view host, std::string_view certificate) override
    {
        m_web->allowed_certificates.emplace_back(m_tab, std::string(host), std::string(certificate));
    }

private:
    PageRequest record(bool data, std::string text, bool isolated = false)
    {
        auto answer = std::make_shared<PendingAnswer<WebViewOutcome>>();
        m_web->calls.push_back(PageCall { m_tab, data, std::move(text), answer, isolated });
        return await_answer(answer);
    }

    std::shared_ptr<FakeWeb> m_web;
    TabId m_tab;
};

struct FetchCall {
    std::string url;
    std::shared_ptr<PendingAnswer<std::optional<SuggestionResponse>>> answer;
};

struct BrowserHarness {
    std::shared_ptr<FakeWeb> web = std::make_shared<FakeWeb>();
    std::shared_ptr<int64_t> clock = std::make_shared<int64_t>(1'700'000'000'000);
    std::shared_ptr<std::vector<FetchCall>> fetches = std::make_shared<std::vector<FetchCall>>();
    std::shared_ptr<std::vector<std::string>> opened_externally = std::make_shared<std::vector<std::string>>();
    // The clearings of the ordinary profile's website data asked for, each answered when the test says so.
    using Clearing = PendingAnswer<std::expected<void, std::string>>;
    std::shared_ptr<std::vector<std::shared_ptr<Clearing>>> clearings
        = std::make_shared<std::vector<std::shared_ptr<Clearing>>>();

    void install()
    {
        BrowserServices services;
        services.now = [clock = clock] { return *clock; };
        services.make_page_agent = [web = web](TabId tab) -> std::shared_ptr<PageAgent> {
            return std::make_shared<FakePageAgent>(web, tab);
        };
        services.fetch_suggestions = [fetches = fetches](std::string url) {
            auto answer = std::make_shared<PendingAnswer<std::optional<SuggestionResponse>>>();
            fetches->push_back(FetchCall { std::move(url), answer });
            return await_answer(answer);
        };
        services.open_externally = [opened = opened_externally](std::string_view url) { opened->emplace_back(url); };
        services.clear_website_data = [clearings = clearings] {
            auto answer = std::make_shared<Clearing>();
            clearings->push_back(answer);
            return await_answer(answer);
        };
        install_browser_services(std::move(services));
    }

    // Runs posted work (reactive turns, task wake-ups) until nothing is left.
    void settle() { qelapp::testing::settle_posted_work(); }
    // Moves the clock and fires every timer that is waiting (the test decides what "later" means).
    void advance(int64_t ms)
    {
        *clock += ms;
        settle();
        qel_core::testing::drain_delayed_queue();
        settle();
    }
    // Waits for the library worker's replies, which arrive as posted wake-ups.
    template<typename F> bool settle_until(F&& condition)
    {
        return qelapp::testing::settle_posted_work_until(std::forward<F>(condition));
    }

    // The owners of the windows opened, in order: disposing one closes its window.
    std::vector<qel_reactive::NodeKey> window_owners;

    // A window: its owner, its browser and a fake view per tab that records what it is told.
    Browser open_window()
    {
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        window_owners.push_back(owner);
        Browser browser = qel_reactive::with_owner(owner, [&] {
            Browser started = browser_start();
            bind_tab_views(started, [web = web](const TabState& tab) { watch_view(web, tab); });
            return started;
        });
        settle();
        return browser;
    }

    static void watch_view(const std::shared_ptr<FakeWeb>& web, const TabState& tab)
    {
        auto note = [web, id = tab.id](std::string what) { web->commands[id].push_back(std::move(what)); };
        qel_reactive::create_effect([tab, note, was_live = std::make_shared<bool>(false)] {
            bool live = tab.live.get();
            if (live && !*was_live)
                note("load " + tab.url.get_untracked());
            *was_live = live;
        });
        qel_reactive::deferred_effect([t = tab.load_request] { return t.get(); },
            [tab, note](uint64_t) { note("load " + tab.url.get_untracked()); });
        qel_reactive::deferred_effect([t = tab.back_request] { return t.get(); }, [note](uint64_t) { note("back"); });
        qel_reactive::deferred_effect(
            [t = tab.forward_request] { return t.get(); }, [note](uint64_t) { note("forward"); });
        qel_reactive::deferred_effect(
            [t = tab.reload_request] { return t.get(); }, [note](uint64_t) { note("reload"); });
        qel_reactive::deferred_effect([t = tab.stop_request] { return t.get(); }, [note](uint64_t) { note("stop"); });
    }
};

// Counts, from its making, the times the preference store is replaced on disk: every write renames a new file over
// it. Read once the writes are flushed (`session_store_flush`), when their renames have been reported.
class StoreReplacements {
public:
    StoreReplacements()
    {
        auto store = qel_part_preferences::prefs_file_path();
        if (!store)
            throw std::runtime_error("no preference store");
        m_name = store->filename().string();
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0 || inotify_add_watch(m_fd, store->parent_path().c_str(), IN_MOVED_TO) < 0)
            throw std::runtime_error(std::string("cannot watch the preference store: ") + std::strerror(errno));
    }
    StoreReplacements(const StoreReplacements&) = delete;
    StoreReplacements& operator=(const StoreReplacements&) = delete;
    ~StoreReplacements() { ::close(m_fd); }

    size_t count()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_count;
    }

private:
    std::string m_name;
    int m_fd { -1 };
    size_t m_count { 0 };
};

// Runs the body on a fresh interface thread with the fakes installed, the preferences in a private folder and an
// in-memory library.
template<typename F> void run_browser_test(F&& body)
{
    qel::testing::TempDir dir;
    qel::testing::EnvGuard env;
    env.set("QEL_APP_ID", "dev.wayvane.core-test");
    env.set("QEL_PREFS_DIR", (dir.path() / "prefs").string());
    env.set("QEL_DATA_DIR", (dir.path() / "data").string());
    env.set("QEL_CACHE_DIR", (dir.path() / "cache").string());
    env.unset("WAYVANE_START_URL");
    std::filesystem::create_directories(dir.path() / "prefs");
    qelapp::testing::on_interface_thread([&] {
        library::install_library_worker_for_thread(store::open_library_worker(store::LibraryPlace {}));
        // The pages and their hosts are pretend: what the browser fetches of them itself (their icons) fails at once
        // instead of being asked of the real network.
        namespace simulation = qel_part_http::simulation;
        auto no_network = simulation::Simulation::create();
        no_network->set_intercept_all(true);
        simulation::set_simulation(*qel_part_http::client::shared_client_state(), no_network);
        BrowserHarness harness;
        harness.install();
        body(harness);
        harness.settle();
        // Writes still under way belong to this test's folder.
        session_store_flush();
        simulation::set_simulation(*qel_part_http::client::shared_client_state(), nullptr);
    });
}

inline std::vector<std::string> ids_of(const Browser& browser)
{
    return browser.order().get_untracked();
}

inline std::string selected_of(const Browser& browser)
{
    return browser.selected().get_untracked().value_or("none");
}

inline TabState tab_of(const Browser& browser, std::string_view id)
{
    auto tab = tab_by_id_untracked(browser, id);
    if (!tab)
        throw std::runtime_error("no tab " + std::string(id));
    return *tab;
}

inline TabState selected_tab_of(const Browser& browser)
{
    return tab_of(browser, selected_of(browser));
}

} // namespace qelapp::browser::testing
