// The history filter in the browser's window, on a library of 100,000 visits: words typed into the library pane's
// search field with real keys, one key at a time, and for each key the time from the field's change to the first frame
// drawn after the history list holds that text's rows. Beside it, as the baseline, the same history read submitted to
// the library's worker from the interface thread and awaited there: the search answering. The window's own share is the
// difference, and the goal is that it stays within one frame (16 ms): the rows follow the answer in the next frame.
// Seven rounds (WAYVANE_BENCH_ROUNDS), after a warm-up word; in alternate rounds the baseline goes before or after the
// key. WAYVANE_BENCH_EACH=1 lists every key. Each round prints the median and worst of the three figures with the load
// average beside them, then the minimum, median and maximum over the rounds. Needs a display and a session bus: run it
// as `xvfb-run -a dbus-run-session wayvane_library_window_bench`.
#include "browser/state.hpp"
#include "chrome/window_root.hpp"
#include "library/bench/library_fill.hpp"
#include "library/completions.hpp"
#include "library/jobs.hpp"
#include "library/library_pane.hpp"
#include "library/list_reads.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_bench/rounds.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_spec/app_dirs.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/lists.hpp"
#include "store/library_store.hpp"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace qelapp;
using namespace qelapp::library;
using Clock = std::chrono::steady_clock;

namespace {

namespace fs = std::filesystem;

GtkWidget* widget_of(std::string_view id)
{
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> GtkWidget* {
        auto node = tree.find_by_id(id);
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        const auto* found = gtk && node ? gtk->node(*node) : nullptr;
        return found && found->widget ? found->widget.gtk() : nullptr;
    });
}

bool has_node(std::string_view id)
{
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) { return tree.find_by_id(id).has_value(); });
}

template<typename F> bool spin_until(F&& done, double seconds)
{
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// What the list must hold once it shows a text's rows: the rows, each date group's heading, and the first row.
struct Expected {
    uint32_t items { 0 };
    std::string first_row;
};

// The history read the pane makes for a text, from the interface thread, as the pane's list awaits it.
std::pair<double, Expected> search_alone(const std::string& text)
{
    auto start = Clock::now();
    auto reply = submit_recent_history(library_jobs_worker(), text);
    std::optional<qel_persistence::Result<std::vector<HistoryRecord>>> answer;
    spin_until([&] { return (answer = reply.try_take()).has_value(); }, 10);
    double took = millis(Clock::now() - start);
    Expected expected;
    if (!answer || !*answer)
        return { took, expected };
    const auto& rows = **answer;
    int64_t now = unix_millis_now();
    int64_t offset = local_utc_offset_seconds();
    std::optional<uint64_t> group;
    for (const auto& row : rows) {
        uint64_t key = date_group_key(wayvane_model::date_group(row.last_visit, now, offset));
        expected.items += group != key ? 2 : 1;
        group = key;
    }
    if (!rows.empty())
        expected.first_row = "history_row:" + std::to_string(rows.front().id.value);
    return { took, expected };
}

uint32_t list_items()
{
    GtkWidget* outer = widget_of("history_list");
    GtkListView* view = outer ? qel_toolkit_gtk::list_view_inside(outer) : nullptr;
    GtkSelectionModel* model = view ? gtk_list_view_get_model(view) : nullptr;
    return model ? g_list_model_get_n_items(G_LIST_MODEL(model)) : 0;
}

// One key's measurement: set when the field changes, finished by the first frame drawn once the list shows the rows.
struct KeyWatch {
    std::optional<Expected> expected;
    std::optional<Clock::time_point> changed;
    std::optional<Clock::time_point> shown;
};

KeyWatch s_watch;

void on_changed(GtkEditable*, gpointer)
{
    if (s_watch.expected && !s_watch.changed)
        s_watch.changed = Clock::now();
}

void after_paint(GdkFrameClock*, gpointer)
{
    if (!s_watch.expected || !s_watch.changed || s_watch.shown)
        return;
    if (list_items() == s_watch.expected->items
        && (s_watch.expected->first_row.empty() || has_node(s_watch.expected->first_row)))
        s_watch.shown = Clock::now();
}

struct Figures {
    std::vector<double> window, search, margin;
};

// Types the word one real key at a time into the focused field, each key measured on both sides.
void type_word(const std::string& window, const std::string& word, bool search_first, Figures& out)
{
    GtkWidget* field = widget_of("library_search");
    gtk_editable_set_text(GTK_EDITABLE(field), "");
    auto [unused, empty] = search_alone("");
    spin_until([&] { return list_items() == empty.items; }, 10);
    std::string text;
    for (char c : word) {
        text += c;
        double search_ms = 0;
        Expected expected;
        if (search_first)
            std::tie(search_ms, expected) = search_alone(text);
        else
            expected = search_alone(text).second;
        s_watch = KeyWatch { expected, std::nullopt, std::nullopt };
        native::display_testing::run_while_spinning(
            "xdotool windowfocus --sync " + window + " key " + std::string(1, c));
        if (!spin_until([&] { return s_watch.shown.has_value(); }, 10)) {
            std::fprintf(stderr, "\"%s\": the list never showed the rows\n", text.c_str());
            continue;
        }
        double window_ms = millis(*s_watch.shown - *s_watch.changed);
        s_watch = {};
        if (!search_first)
            search_ms = search_alone(text).first;
        if (std::getenv("WAYVANE_BENCH_EACH"))
            std::fprintf(stderr, "%-12s window %8.2f ms search %8.2f ms %u items\n", text.c_str(), window_ms, search_ms,
                expected.items);
        out.window.push_back(window_ms);
        out.search.push_back(search_ms);
        out.margin.push_back(window_ms - search_ms);
    }
}

void drive(int rounds)
{
    std::optional<chrome::Chrome> chrome = chrome::latest_window_chrome();
    if (!chrome || !spin_until([] { return widget_of("address") != nullptr; }, 30)) {
        std::fprintf(stderr, "the window did not come up\n");
        return;
    }
    chrome->browser.library_section.set(uint8_t(history_section));
    if (!spin_until([] { return widget_of("library_search") && list_items() > 0; }, 30)) {
        std::fprintf(stderr, "the history list did not come up\n");
        return;
    }
    GtkWidget* field = widget_of("library_search");
    GtkRoot* root = gtk_widget_get_root(field);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(root));
    std::string window = std::to_string(gdk_x11_surface_get_xid(surface));
    g_signal_connect(field, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(root)), "after-paint", G_CALLBACK(after_paint), nullptr);
    gtk_widget_grab_focus(field);

    const char* words[] = { "harbor", "weather", "lighthouse" };
    Figures warm;
    type_word(window, "tides", true, warm);
    std::vector<double> window_worst, search_worst, margin_worst, margin_median;
    for (int round = 0; round < rounds; ++round) {
        Figures figures;
        for (const char* word : words)
            type_word(window, word, round % 2 == 0, figures);
        auto w = qel_bench::spread(figures.window);
        auto s = qel_bench::spread(figures.search);
        auto m = qel_bench::spread(figures.margin);
        window_worst.push_back(w.max);
        search_worst.push_back(s.max);
        margin_worst.push_back(m.max);
        margin_median.push_back(m.median);
        fmt::print(
            "history_filter round {} keys {} window median {:.2f} worst {:.2f} search median {:.2f} worst {:.2f} "
            "window-search median {:.2f} worst {:.2f} load {:.2f}\n",
            round + 1, figures.window.size(), w.median, w.max, s.median, s.max, m.median, m.max, qel_bench::load_now());
    }
    qel_bench::print_spread("history_filter_window_worst_ms", window_worst, 2);
    qel_bench::print_spread("history_filter_search_worst_ms", search_worst, 2);
    qel_bench::print_spread("history_filter_window_minus_search_worst_ms", margin_worst, 2);
    qel_bench::print_spread("history_filter_window_minus_search_median_ms", margin_median, 2);
}

} // namespace

int main()
{
    int rounds = qel_bench::rounds_from_environment("WAYVANE_BENCH_ROUNDS", 7);
    fs::path home = native::display_testing::prepare_browser_home("library-window-bench");
    unsetenv("WAYVANE_MEMORY_LIBRARY");
    auto data = qel_spec::app_data_dir();
    if (!data) {
        std::fprintf(stderr, "no data directory\n");
        return 1;
    }
    {
        auto worker = store::open_library_worker({ *data });
        bench::fill(*worker);
        auto ended = worker->when_ended();
        worker.reset();
        (void)ended.wait();
    }
    native::display_testing::run_browser_window(1100, 720, [&] { drive(rounds); });
    fs::remove_all(home);
    return 0;
}
