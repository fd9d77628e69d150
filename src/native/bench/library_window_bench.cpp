// The history filter in the browser's window, on a library of 100,000 visits, outside fixture mode (the library in its
// "library.db", the default blocking level with real filter lists, compiled before the keys begin): words typed into
// the library pane's search field with real keys, one key at a time. For each key two times end at the first frame
// drawn once the history list holds that text's rows: from the key press as the window receives it, the history read
// (the search) included, which is the goal figure, `library_key_to_frame_ms`, at most 16 ms for the worst key of every
// round; and from the pane's history read answering (the library's debug record of it). Beside them, as the baseline,
// the same history read submitted to the library's worker from the interface thread and awaited there: it draws
// nothing, so the line "renderer ..." names the window's renderer and none for it. The library's newest visit falls
// shortly after the last local midnight, whatever the time: the "Today" group is short, the next date heading is among
// the rows in view, and keys turn entry rows into headings and back, the list's hardest case. Keys go at a fast
// typist's pace, 100 ms apart at the least. Seven rounds (WAYVANE_BENCH_ROUNDS), after a warm-up word; in alternate
// rounds the baseline goes before or after the key. WAYVANE_BENCH_EACH=1 lists every key, with the steady clock's times
// of its answer and frame to line up with a profile's samples. Each round prints `library_key_to_frame_ms` (min, median
// and max over its keys), the median and worst of the other figures, and of where the answer's time went (until its
// frame began, that frame's layout, its paint; of the first, the wait for the frame clock's next slot, a refresh
// interval after the frame before, which is often the key's own), the answer's time without that wait, how many frames
// began after the answer until the rows showed, and the processor time the interface thread ran meanwhile (of the worst
// key too: what the program did, the rest being waits for the frame clock, the X server or a processor), with the load
// average beside them, then the minimum, median and maximum over the rounds, every key's `library_key_to_frame_ms` over
// all rounds and whether the goal held in every round. Needs a display and a session bus: run it as
// `xvfb-run -a dbus-run-session wayvane_library_window_bench`.
#include "adblock/blocking.hpp"
#include "bench_programs.hpp"
#include "browser/state.hpp"
#include "chrome/library_pane.hpp"
#include "chrome/window_root.hpp"
#include "library/bench/library_fill.hpp"
#include "library/completions.hpp"
#include "library/jobs.hpp"
#include "library/list_reads.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_base/log.hpp"
#include "qel_bench/rounds.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_spec/app_dirs.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/lists.hpp"
#include "store/library_store.hpp"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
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

// Turns the main loop as the program's own does, asleep in its poll until a source is ready, until `done` holds: what
// `done` waits for must come through the loop (an event, a frame, a posted task). A loop that spun instead would be a
// busy thread on the interface thread's processor, counted in its processor time and scheduled as one.
template<typename F> bool wait_until(F&& done, double seconds)
{
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    bool late = false;
    guint timer = g_timeout_add(
        guint(seconds * 1000) + 1,
        [](gpointer data) {
            *static_cast<bool*>(data) = true;
            return gboolean(G_SOURCE_REMOVE);
        },
        &late);
    while (!done() && !late && Clock::now() <= deadline)
        g_main_context_iteration(nullptr, TRUE);
    if (!late)
        g_source_remove(timer);
    return done();
}

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The steady clock's reading in seconds, as a profiler's samples taken on the monotonic clock carry it.
double seconds_since_boot(Clock::time_point at)
{
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// The processor time the calling thread has run.
double thread_cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// What the list must hold once it shows a text's rows: the rows, each date group's heading, and the first row; and
// where the second heading falls, which decides how many of the rows in view change kind from one text to the next.
struct Expected {
    uint32_t items { 0 };
    std::string first_row;
    std::optional<uint32_t> second_heading;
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
        uint64_t key = chrome::date_group_key(wayvane_model::date_group(row.last_visit, now, offset));
        if (group && group != key && !expected.second_heading)
            expected.second_heading = expected.items;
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

// One key's measurement: started by the key press, its read's answer noted, finished by the first frame drawn once the
// list shows the rows.
struct KeyWatch {
    std::optional<Expected> expected;
    std::optional<Clock::time_point> pressed;
    std::optional<Clock::time_point> answered;
    // The interface thread's processor time when the read answered and when the rows' frame ended.
    double answered_cpu_ms { 0 }, shown_cpu_ms { 0 };
    std::optional<Clock::time_point> shown;
    // The frame that showed the rows: its start, the end of its layout and of its paint; and the frames begun since
    // the answer.
    Clock::time_point frame_start, layout_end, paint_end;
    // The earliest the frame clock would begin that frame: a refresh interval after the frame before began.
    Clock::time_point slot;
    int frames { 0 };
};

KeyWatch s_watch;

// A fast typist's pace, 120 words a minute: a key closer than that to the last would meet the frames that follow the
// last key's rows and wait for the frame clock's next slot behind them, which no typist's key does.
constexpr auto key_gap = std::chrono::milliseconds(100);

// Each frame's phases, the last handlers of the window's frame clock: the frame's start, its layout done (with the
// lists' own) and its paint done.
Clock::time_point s_last_frame_start;

void before_paint(GdkFrameClock* clock, gpointer)
{
    Clock::time_point previous = std::exchange(s_last_frame_start, Clock::now());
    if (s_watch.shown)
        return;
    gint64 interval = 0;
    gdk_frame_clock_get_refresh_info(clock, 0, &interval, nullptr);
    s_watch.slot = previous + std::chrono::microseconds(interval);
    s_watch.frame_start = s_last_frame_start;
    if (s_watch.answered && !s_watch.shown)
        ++s_watch.frames;
}

void after_layout(GdkFrameClock*, gpointer)
{
    if (!s_watch.shown)
        s_watch.layout_end = Clock::now();
}

void after_render(GdkFrameClock*, gpointer)
{
    if (!s_watch.shown)
        s_watch.paint_end = Clock::now();
}

gboolean on_key_pressed(GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer)
{
    if (s_watch.expected && !s_watch.pressed)
        s_watch.pressed = Clock::now();
    return FALSE;
}

// Notes the pane's history read answering; other records at warning level or above go to standard error.
class AnswerSink : public qel::log::Sink {
public:
    void write(const qel::log::Record& record) override
    {
        if (record.target == "qelapp::library" && record.message == "history read answered") {
            if (s_watch.pressed && !s_watch.answered) {
                s_watch.answered = Clock::now();
                s_watch.answered_cpu_ms = thread_cpu_ms();
            }
        } else if (record.level <= qel::log::Level::Warn) {
            std::fprintf(stderr, "%.*s: %.*s\n", int(record.target.size()), record.target.data(),
                int(record.message.size()), record.message.data());
        }
    }
};

void after_paint(GdkFrameClock*, gpointer)
{
    // A text whose rows are the previous text's shows them before its read answers: the frame that counts comes after.
    if (!s_watch.expected || !s_watch.answered || s_watch.shown)
        return;
    if (list_items() == s_watch.expected->items
        && (s_watch.expected->first_row.empty() || has_node(s_watch.expected->first_row))) {
        s_watch.shown = Clock::now();
        s_watch.shown_cpu_ms = thread_cpu_ms();
    }
}

struct Figures {
    std::vector<double> key, answer, search;
    // Of the answer to the frame: until the frame began, its layout, its paint.
    std::vector<double> to_frame, layout, paint;
    // Of the answer to the frame: the wait for the frame clock's next slot (a refresh interval after the frame before,
    // often the key's own), and the rest, the program's.
    std::vector<double> slot_wait, ours;
    // Of the answer to the frame: the time the interface thread ran, the program's own work; the rest it waited, for
    // the frame clock, the X server or a processor.
    std::vector<double> cpu;
    int most_frames { 0 };
};

// Types the word one real key at a time into the focused field, each key measured on both sides.
void type_word(const std::string& window, const std::string& word, bool search_first, Figures& out)
{
    GtkWidget* field = widget_of("library_search");
    gtk_editable_set_text(GTK_EDITABLE(field), "");
    auto [unused, empty] = search_alone("");
    spin_until([&] { return list_items() == empty.items; }, 10);
    // The field emptied counts as the last key: the frames it sets off are over before the word's first key.
    Clock::time_point last_press = Clock::now();
    std::string text;
    for (char c : word) {
        text += c;
        double search_ms = 0;
        Expected expected;
        if (search_first)
            std::tie(search_ms, expected) = search_alone(text);
        else
            expected = search_alone(text).second;
        if (auto since = Clock::now() - last_press; since < key_gap)
            wait_until([] { return false; }, std::chrono::duration<double>(key_gap - since).count());
        s_watch = KeyWatch {};
        s_watch.expected = expected;
        native::display_testing::run_while_spinning(
            "xdotool windowfocus --sync " + window + " key " + std::string(1, c));
        if (!wait_until([&] { return s_watch.shown.has_value(); }, 10)) {
            std::fprintf(stderr, "\"%s\": the list never showed the rows\n", text.c_str());
            continue;
        }
        last_press = *s_watch.pressed;
        double key_ms = millis(*s_watch.shown - *s_watch.pressed);
        double answer_ms = millis(*s_watch.shown - *s_watch.answered);
        double to_frame_ms = millis(s_watch.frame_start - *s_watch.answered);
        // The clock may begin a frame a little before the slot worked out here: the wait is never more than there was.
        double slot_wait_ms = std::clamp(millis(s_watch.slot - *s_watch.answered), 0.0, to_frame_ms);
        double layout_ms = millis(s_watch.layout_end - s_watch.frame_start);
        double paint_ms = millis(s_watch.paint_end - s_watch.layout_end);
        int frames = s_watch.frames;
        Clock::time_point answered = *s_watch.answered, shown = *s_watch.shown;
        double cpu_ms = s_watch.shown_cpu_ms - s_watch.answered_cpu_ms;
        out.most_frames = std::max(out.most_frames, frames);
        s_watch = {};
        if (!search_first)
            search_ms = search_alone(text).first;
        if (std::getenv("WAYVANE_BENCH_EACH"))
            std::fprintf(stderr,
                "%-12s key %8.2f ms answer %8.2f ms (to frame %6.2f of which the clock's slot %6.2f, layout %6.2f, "
                "paint %6.2f, frames %d; the program ran %6.2f) search %8.2f ms %u items, the second heading at %d, "
                "answer at %.3f shown at %.3f\n",
                text.c_str(), key_ms, answer_ms, to_frame_ms, slot_wait_ms, layout_ms, paint_ms, frames, cpu_ms,
                search_ms, expected.items, expected.second_heading ? int(*expected.second_heading) : -1,
                seconds_since_boot(answered), seconds_since_boot(shown));
        out.key.push_back(key_ms);
        out.to_frame.push_back(to_frame_ms);
        out.slot_wait.push_back(slot_wait_ms);
        out.ours.push_back(answer_ms - slot_wait_ms);
        out.cpu.push_back(cpu_ms);
        out.layout.push_back(layout_ms);
        out.paint.push_back(paint_ms);
        out.answer.push_back(answer_ms);
        out.search.push_back(search_ms);
    }
}

// Whether the content blocker has its lists compiled, as it has them on every start after the first.
bool blocking_ready()
{
    auto blocker = adblock::content_blocker();
    return blocker && std::holds_alternative<wayvane_adblock::status::Ready>(blocker->blocking_status());
}

void drive(int rounds)
{
    std::optional<chrome::Chrome> chrome = chrome::latest_window_chrome();
    if (!chrome || !spin_until([] { return widget_of("address") != nullptr; }, 30)) {
        std::fprintf(stderr, "the window did not come up\n");
        return;
    }
    // The first start compiles the real lists for the blocker, which takes minutes: the keys wait for it, and for the
    // machine to settle after it.
    auto waited = Clock::now();
    if (!spin_until(blocking_ready, 900)) {
        std::fprintf(stderr, "content blocking was not ready within 15 minutes\n");
        return;
    }
    spin_until([] { return false; }, 3);
    fmt::print("content blocking ready after {:.1f} s\n", millis(Clock::now() - waited) / 1000.0);
    chrome->browser.library_section.set(browser::LibrarySection::History);
    if (!spin_until([] { return widget_of("library_search") && list_items() > 0; }, 30)) {
        std::fprintf(stderr, "the history list did not come up\n");
        return;
    }
    GtkWidget* field = widget_of("library_search");
    GtkRoot* root = gtk_widget_get_root(field);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(root));
    std::string window = std::to_string(gdk_x11_surface_get_xid(surface));
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), nullptr);
    gtk_widget_add_controller(GTK_WIDGET(root), keys);
    qel::log::set_sink(std::make_shared<AnswerSink>());
    qel::log::set_max_level(qel::log::Level::Debug);
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(root));
    std::string type = renderer ? G_OBJECT_TYPE_NAME(renderer) : "";
    // GskCairoRenderer is "cairo", as GSK_RENDERER names it.
    std::string name = type.starts_with("Gsk") && type.ends_with("Renderer") ? type.substr(3, type.size() - 11) : type;
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(g_ascii_tolower(c)); });
    fmt::print("renderer wayvane {} floor none\n", name.empty() ? "unknown" : name);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(root));
    g_signal_connect(clock, "before-paint", G_CALLBACK(before_paint), nullptr);
    g_signal_connect_after(clock, "layout", G_CALLBACK(after_layout), nullptr);
    g_signal_connect_after(clock, "paint", G_CALLBACK(after_render), nullptr);
    g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), nullptr);
    gtk_widget_grab_focus(field);

    const char* words[] = { "harbor", "weather", "lighthouse" };
    Figures warm;
    type_word(window, "tides", true, warm);
    std::vector<double> key_worst, key_median, answer_worst, answer_median, search_worst, ours_worst, frames_after;
    std::vector<double> cpu_worst, worst_key_cpu, every_key;
    for (int round = 0; round < rounds; ++round) {
        Figures figures;
        for (const char* word : words)
            type_word(window, word, round % 2 == 0, figures);
        auto k = qel_bench::spread(figures.key);
        auto a = qel_bench::spread(figures.answer);
        auto s = qel_bench::spread(figures.search);
        auto f = qel_bench::spread(figures.to_frame);
        auto l = qel_bench::spread(figures.layout);
        auto p = qel_bench::spread(figures.paint);
        auto w = qel_bench::spread(figures.slot_wait);
        auto o = qel_bench::spread(figures.ours);
        auto c = qel_bench::spread(figures.cpu);
        // How much of the worst key's time the program ran: the rest it waited.
        size_t worst = size_t(std::max_element(figures.answer.begin(), figures.answer.end()) - figures.answer.begin());
        double worst_cpu = worst < figures.cpu.size() ? figures.cpu[worst] : 0;
        cpu_worst.push_back(c.max);
        worst_key_cpu.push_back(worst_cpu);
        ours_worst.push_back(o.max);
        frames_after.push_back(double(figures.most_frames));
        key_worst.push_back(k.max);
        key_median.push_back(k.median);
        answer_worst.push_back(a.max);
        answer_median.push_back(a.median);
        search_worst.push_back(s.max);
        every_key.insert(every_key.end(), figures.key.begin(), figures.key.end());
        fmt::print("library_key_to_frame_ms round {} keys {} min {:.2f} median {:.2f} max {:.2f} load {:.2f}\n",
            round + 1, figures.key.size(), k.min, k.median, k.max, qel_bench::load_now());
        fmt::print(
            "history_filter round {} keys {} key-to-frame median {:.2f} worst {:.2f} answer-to-frame median {:.2f} "
            "worst {:.2f} (to the frame median {:.2f} worst {:.2f}, of it the clock's slot {:.2f} / {:.2f}; layout "
            "{:.2f} "
            "/ {:.2f}, paint {:.2f} / {:.2f}; the program's share {:.2f} / {:.2f}; the rows in frame {} at most after "
            "the answer; the interface thread ran {:.2f} / {:.2f}, {:.2f} of the worst key) search median {:.2f} "
            "worst {:.2f} load {:.2f}\n",
            round + 1, figures.key.size(), k.median, k.max, a.median, a.max, f.median, f.max, w.median, w.max, l.median,
            l.max, p.median, p.max, o.median, o.max, figures.most_frames, c.median, c.max, worst_cpu, s.median, s.max,
            qel_bench::load_now());
    }
    qel_bench::print_spread("history_filter_answer_to_frame_worst_ms", answer_worst, 2);
    qel_bench::print_spread("history_filter_answer_to_frame_median_ms", answer_median, 2);
    qel_bench::print_spread("history_filter_answer_to_frame_without_the_slot_worst_ms", ours_worst, 2);
    qel_bench::print_spread("history_filter_frames_after_the_answer_most", frames_after, 0);
    qel_bench::print_spread("history_filter_answer_to_frame_thread_ran_worst_ms", cpu_worst, 2);
    qel_bench::print_spread("history_filter_worst_answer_thread_ran_ms", worst_key_cpu, 2);
    qel_bench::print_spread("history_filter_key_to_frame_worst_ms", key_worst, 2);
    qel_bench::print_spread("history_filter_key_to_frame_median_ms", key_median, 2);
    qel_bench::print_spread("history_filter_search_worst_ms", search_worst, 2);
    qel_bench::print_spread("library_key_to_frame_ms, every key of every round", every_key, 2);
    bool held = !key_worst.empty()
        && std::all_of(key_worst.begin(), key_worst.end(), [](double worst) { return worst <= 16.0; });
    fmt::print("goal library_key_to_frame_ms <= 16 at the worst key of every round: {}\n", held ? "held" : "missed");
}

} // namespace

int main()
{
    int rounds = qel_bench::rounds_from_environment("WAYVANE_BENCH_ROUNDS", 7);
    fs::path home = native::display_testing::prepare_browser_home("library-window-bench");
    // As a user runs it: the real web, the library on disk, the blocking level the preferences give (the default).
    unsetenv("WAYVANE_FIXTURES");
    unsetenv("WAYVANE_MEMORY_LIBRARY");
    unsetenv("WAYVANE_BLOCKING");
    auto data = qel_spec::app_data_dir();
    auto cache = qel_spec::app_cache_dir();
    if (!data || !cache) {
        std::fprintf(stderr, "no data or cache directory\n");
        return 1;
    }
    if (!wayvane_bench::lay_out_filter_lists(*cache)) {
        std::fprintf(stderr, "the filter lists could not be laid out\n");
        return 1;
    }
    {
        auto worker = store::open_library_worker({ *data });
        bench::fill(*worker, bench::Newest::AfterMidnight);
        auto ended = worker->when_ended();
        worker.reset();
        (void)ended.wait();
    }
    native::display_testing::run_browser_window(1100, 720, [&] { drive(rounds); });
    fs::remove_all(home);
    return 0;
}
