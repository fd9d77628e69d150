// Page to page: 20 real local pages (the documentation page with its style sheet, script and images: see
// bench_programs.hpp) loaded one after another in one tab, each page's load event navigating to the next, in the
// browser as a user runs it (its default blocking level with real filter lists compiled, a saved session restored, as
// wayvane_startup_bench has it) against the bare window: one libadwaita window with a header bar and one web view,
// 1024 x 700 both, the bare window drawing with the renderer the browser's windows draw with and loading the content
// rule lists the browser compiled for its default level (its store in the browser's home, filled by the browser's
// warm-up run) into the view before the first page, as the browser's tab has them; the first line names both
// ("renderer wayvane <name> floor <name> rules <list>"). Every side of the bare window loads those rules, but for
// "plain", the bare window without them, which tells what the rules cost a page. The bare window also runs with parts
// of the browser added, to tell what each costs a page: a side "bare+<part>+<part>..." (or a part's name alone, for
// the older sides) adds
//   bridge      the browser's message bridge, in the top frame;
//   hiding-off  the browser's element-hiding script and the bridge it talks through, in every frame, answered as with
//               blocking off (no answer to any message);
//   hiding-watch  the same, answered as the browser answers on a site its lists have no rules of their own for: the
//               page's message with nothing to hide, generic hiding allowed and the default level's generic selectors
//               keyed by a class or an id (none of the pages' own), given whole as the browser gives so few, and no
//               answer to a report;
//   hiding-on   the same, answered as under a level with hiding rules for the site and many generic selectors: the
//               page's answer hides one selector and filters by the pages' ad class, so the page looks its classes
//               and ids up, and each report is answered with the reported classes that begin with "ad";
//   metrics     the browser's scroll metrics script, in the top frame;
//   world       an empty script in the browser's script world, every frame: the cost of the world alone;
//   page        the scripts go to the page's own world instead of the browser's.
// Every script is the very text the browser injects, at document start, in its own world.
// Every side loads the same pages from the same server on 127.0.0.1 in a fresh process: a first page held 1.5 s after
// its load (start-up's deferred work settles), then passes of the 20 pages; the first pass warms up and is not
// counted. A pass is timed by the server's clock from the request of its first page to that of the page after its
// last, so a program's start and its clock play no part; a round's figure is the mean of its counted passes
// (WAYVANE_PAGE_PASSES, default 3). Rounds (WAYVANE_BENCH_ROUNDS, default 7, at least 7) run the sides in an order
// that rotates from round to round, after one warm-up run of each (the browser's compiles the filter lists). Every
// round is printed with the machine's load and its order, then min, median and max of each time and ratio to the bare
// window, whether each side held the goal (at most 1.05 times the bare window at the median and in every round), and
// where the time of a page goes, per side: the median over every counted page of its navigation's phases as the page
// reads them (navigation start to request, response, parsing to DOMContentLoaded, to the load event), of the time
// from one request to the next, the mean count of the window's frames in that time (QEL_FRAME_TRACE, which the bare
// window writes too) and the CPU time per page of the window's process and of the page processes over the counted
// passes (a figure a loaded machine moves less than the wall clock). WAYVANE_PAGE_SIDES (default
// "wayvane,bare,hiding-off,hiding-on"; "plain" and "bare+..." on request) picks the sides;
// WAYVANE_PAGE_RULE_VARIANTS="<name>=<folder>,..." adds a side "rules-<name>" for each folder of rule lists
// (compiled, or "<id>.json" rules files the window compiles into the folder on its first run) in place of the
// browser's, to tell which rules cost a page; WAYVANE_PAGE_BASELINE names another build of the browser, run as the side
// "wayvane-base" (a change against the build before it, in one run); WAYVANE_PAGE_WRAP puts words before every side's
// command (a profiler). Run it as `xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session wayvane_page_to_page_bench`.
//
// Run with "--window <mode> <address>" it is the bare window itself.
#include "adblock/hiding_script.hpp"
#include "bench_programs.hpp"
#include "qel_bench/rounds.hpp"
#include "qel_piece_webview/bridge.hpp"
#include "rule_lists.hpp"
#include "wayvane_adblock/engines.hpp"

#include <adwaita.h>
#include <webkit/webkit.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int s_pages = 20;
constexpr const char* s_world = "qel-bridge";
constexpr double s_goal = 1.05;

// ---- The window ----------------------------------------------------------------------------------------------------

// The window's side: "bare", or the bare window with parts, named "bare+<part>+<part>..." (or by a part alone, as
// "hiding-on" or "rules-<name>"), as the head of this file lists them.
struct Window {
    std::set<std::string> parts;
    std::string first;

    bool has(const std::string& part) const { return parts.contains(part); }
};

Window s_window;

// The engines of lists with these rules.
wayvane_adblock::EngineSet engines_of(std::string_view rules)
{
    wayvane_adblock::engine::FilterSet filters;
    filters.add_list(rules, wayvane_adblock::engine::ParseFormat::Standard);
    wayvane_adblock::EngineSet set;
    set.engines.push_back({ "bench", wayvane_adblock::engine::Engine(std::move(filters)) });
    return set;
}

// The browser's filter of the class and id keys of lists with these generic rules.
std::string key_filter(std::string_view rules)
{
    return wayvane_adblock::generic_key_filter(engines_of(rules));
}

// The page answer on a site the lists have no rules of their own for: EasyPrivacy's two generic rules are those of
// the default level's lists that a class or an id keys.
std::string answer_watch()
{
    static const std::string s_answer = nlohmann::json {
        { "generic",
            wayvane_adblock::listed_generic_selectors(
                engines_of("##.embed-responsive-trendmd\n###cxense-recs-in-article\n")) },
        { "generichide", false }, { "hide", nlohmann::json::array() }
    }.dump();
    return s_answer;
}

// The answers a level with hiding rules would give: the script's page message allows generic hiding, hides one
// selector and filters by the ad class of the pages; a report is answered with its classes that begin with "ad".
std::optional<std::string> answer_on(const std::string& payload)
{
    nlohmann::json message = nlohmann::json::parse(payload, nullptr, false);
    if (!message.is_object())
        return std::nullopt;
    if (message.value("type", "") == "page") {
        static const std::string s_answer = nlohmann::json {
            { "generichide", false }, { "hide", nlohmann::json::array({ ".sponsored-slot" }) },
            { "keys", key_filter("##.ad-card\n") }
        }.dump();
        return s_answer;
    }
    nlohmann::json hide = nlohmann::json::array();
    if (auto classes = message.find("classes"); classes != message.end() && classes->is_array()) {
        for (const auto& name : *classes) {
            if (name.is_string() && name.get<std::string>().starts_with("ad"))
                hide.push_back("." + name.get<std::string>());
        }
    }
    if (hide.empty())
        return std::nullopt;
    return nlohmann::json { { "hide", hide } }.dump();
}

gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    std::optional<std::string> answer;
    if (s_window.has("hiding-watch") && jsc_value_is_object(value)) {
        JSCValue* payload = jsc_value_object_get_property(value, "payload");
        char* text = payload && jsc_value_is_string(payload) ? jsc_value_to_string(payload) : nullptr;
        if (text && std::string_view(text).find("\"type\":\"page\"") != std::string_view::npos)
            answer = answer_watch();
        g_free(text);
        if (payload)
            g_object_unref(payload);
    }
    if (s_window.has("hiding-on") && jsc_value_is_object(value)) {
        JSCValue* payload = jsc_value_object_get_property(value, "payload");
        if (payload && jsc_value_is_string(payload)) {
            char* text = jsc_value_to_string(payload);
            answer = answer_on(text);
            g_free(text);
        }
        if (payload)
            g_object_unref(payload);
    }
    JSCContext* context = jsc_value_get_context(value);
    JSCValue* result = answer ? jsc_value_new_string(context, answer->c_str()) : jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
}

// The browser's page scripts that the window's parts name, as the browser injects them: the bridge in every frame
// (the hiding script needs it there), the hiding script in every frame, the metrics script in the top one, all at
// document start in the browser's script world ("page" puts them in the page's own); "world" alone is an empty script
// in that world, the cost of the world itself.
void inject(WebKitUserContentManager* manager)
{
    const char* world = s_window.has("page") ? nullptr : s_world;
    auto add = [&](const std::string& source, WebKitUserContentInjectedFrames frames) {
        WebKitUserScript* script = world ? webkit_user_script_new_for_world(source.c_str(), frames,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                                         : webkit_user_script_new(source.c_str(), frames,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    };
    bool hiding = s_window.has("hiding-off") || s_window.has("hiding-watch") || s_window.has("hiding-on");
    if (s_window.has("world"))
        add("", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    if (s_window.has("bridge") || hiding) {
        add(qel_piece_webview::content::bridge_script_text({ std::string(qelapp::adblock::hiding_channel) },
                qel_piece_webview::content::transport::WebKitHandlers {}),
            hiding ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
        std::string channel(qelapp::adblock::hiding_channel);
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel.c_str(), world);
        g_signal_connect(
            manager, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(script_message), nullptr);
    }
    if (hiding)
        add(std::string(qelapp::adblock::element_hiding_script), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    if (s_window.has("metrics")) {
        add(std::string(qel_piece_webview::content::metrics_script_text), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
        webkit_user_content_manager_register_script_message_handler(manager, "qelMetrics", world);
        g_signal_connect(manager, "script-message-received::qelMetrics",
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {}), nullptr);
    }
}

// With QEL_FRAME_TRACE naming a file, each frame of the window appends "frame <start>" (ms of the monotonic clock) to
// it, as the browser's frame trace does, so that frames per page are counted alike on both sides.
void trace_frames(GtkWidget* window)
{
    const char* path = std::getenv("QEL_FRAME_TRACE");
    if (!path || !*path)
        return;
    static FILE* file = std::fopen(path, "a");
    if (!file)
        return;
    g_signal_connect(gtk_widget_get_frame_clock(window), "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
        std::fprintf(file, "frame %.1f\n", double(g_get_monotonic_time()) / 1000.0);
        std::fflush(file);
    }),
        nullptr);
}

void activate(GtkApplication* application, gpointer)
{
    GtkWidget* window = adw_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 700);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), adw_header_bar_new());
    GtkWidget* view = webkit_web_view_new();
    inject(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)));
    gtk_widget_set_vexpand(view, TRUE);
    gtk_box_append(GTK_BOX(column), view);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), column);
    gtk_widget_realize(window);
    trace_frames(window);
    const char* rules = std::getenv("WAYVANE_PAGE_RULES");
    if (rules && *rules) {
        wayvane_bench::load_rule_lists(WEBKIT_WEB_VIEW(view), rules,
            [view] { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), s_window.first.c_str()); });
    } else {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), s_window.first.c_str());
    }
    gtk_window_present(GTK_WINDOW(window));
}

// Runs until the driver ends it.
int run_window(const std::string& mode, const std::string& first)
{
    for (std::string_view rest = mode; !rest.empty();) {
        std::string_view part = rest.substr(0, rest.find('+'));
        rest.remove_prefix(std::min(rest.size(), part.size() + 1));
        if (part != "bare")
            s_window.parts.emplace(part);
    }
    s_window.first = first;
    AdwApplication* application = adw_application_new("dev.wayvane.PageToPage", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
    char program[] = "wayvane_page_to_page_bench";
    char* arguments[] = { program, nullptr };
    int status = g_application_run(G_APPLICATION(application), 1, arguments);
    g_object_unref(application);
    return status;
}

// ---- The driver ----------------------------------------------------------------------------------------------------

using namespace wayvane_bench;

constexpr auto s_hold = std::chrono::milliseconds(1500);
constexpr auto s_run_deadline = std::chrono::seconds(90);

// Per counted page: what it reads of its own navigation (ms from its start to the request, the response, parsing to
// the end of DOMContentLoaded, navigation start to that end, from there to the load event), the server's time from
// its request to the next page's, and the window's frames that began in that time.
constexpr auto s_columns
    = std::to_array<const char*>({ "request", "response", "parse", "dcl", "load", "gap", "frames" });
using PagePhases = std::array<double, s_columns.size()>;

// The documentation page. Its load event moves on to `next`, carrying the run's tag and the timings of this page's
// navigation in the query.
std::string next_page(const std::string& title, const std::string& next)
{
    // performance.timing rather than the navigation entry: every engine version has it. The timings are read once the
    // load event has ended, so that its end is set.
    std::string script = fmt::format(
        "<script>addEventListener('load', function () {{ setTimeout(function () {{ var t = performance.timing, s = "
        "t.navigationStart; var d = [t.requestStart - s, t.responseEnd - s, t.domContentLoadedEventEnd - s, "
        "t.loadEventStart - s].join(','); location.href = '{}' + location.search.replace(/&d=.*$/, '') + '&d=' + d; "
        "}}, 0); }});</script>",
        next);
    return documentation_page(title, script);
}

std::string pass_page(int pass, int page)
{
    return fmt::format("p{}-{}.html", pass, page);
}

// The site: "hold.html", which moves on to the first pass 1.5 s after its load; passes 0 to `passes` of the pages
// "p<pass>-<page>.html"; and "end.html", which reports its paint as "<tag>-end" and stops there.
void write_site(const fs::path& folder, int passes)
{
    fs::create_directories(folder);
    std::ofstream(folder / "hold.html") << fmt::format(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Hold</title></head><body><h1>Hold</h1><script>"
        "addEventListener('load', function () {{ setTimeout(function () {{ location.href = 'p0-1.html' + "
        "location.search; }}, {}); }});</script></body></html>\n",
        s_hold.count());
    for (int pass = 0; pass <= passes; ++pass) {
        for (int page = 1; page <= s_pages; ++page) {
            std::string next = page < s_pages ? pass_page(pass, page + 1)
                : pass < passes               ? pass_page(pass + 1, 1)
                                              : std::string("end.html");
            std::ofstream(folder / pass_page(pass, page)) << next_page(fmt::format("Page {}", page), next);
        }
    }
    std::ofstream(folder / "end.html")
        << "<!doctype html><html><head><meta charset=\"utf-8\"><title>End</title></head><body><h1>End</h1><script>"
           "var r = new URLSearchParams(location.search).get('r'); requestAnimationFrame(() => "
           "requestAnimationFrame(() => fetch('/painted/' + r + '-end').catch(() => {})));</script></body></html>\n";
}

// A page's request as the server saw it: the page, when (server clock, ms) and the timings the page before it sent.
struct Request {
    std::string page;
    double at { 0 };
    std::optional<std::array<double, 4>> previous;
};

// "get /p0-3.html?r=<tag>&d=<request>,<response end>,<DOMContentLoaded end>,<load> <ms>", for the run `tag`.
std::optional<Request> parse_request(const std::string& line, const std::string& tag)
{
    size_t path_start = line.find('/');
    size_t space = line.rfind(' ');
    if (path_start == std::string::npos || space == std::string::npos || space < path_start)
        return std::nullopt;
    std::string path = line.substr(path_start + 1, space - path_start - 1);
    auto at = qel::parse_double(line.substr(space + 1));
    size_t query = path.find('?');
    if (!at || query == std::string::npos)
        return std::nullopt;
    std::string rest = path.substr(query + 1);
    std::string run = "r=" + tag;
    if (!rest.starts_with(run) || (rest.size() > run.size() && rest[run.size()] != '&'))
        return std::nullopt;
    Request request { path.substr(0, query), *at, std::nullopt };
    if (size_t d = rest.find("&d="); d != std::string::npos) {
        std::array<double, 4> timings {};
        std::string text = rest.substr(d + 3);
        size_t from = 0;
        for (auto& timing : timings) {
            size_t comma = text.find(',', from);
            auto value = qel::parse_double(text.substr(from, comma == std::string::npos ? comma : comma - from));
            if (!value)
                return request;
            timing = *value;
            from = comma == std::string::npos ? text.size() : comma + 1;
        }
        request.previous = timings;
    }
    return request;
}

// CPU time (ms) of a process group's processes: its leader (the window's process), the page processes and the rest
// (WebKit's network process), summed over their threads' scheduler figures.
struct GroupCpu {
    double window { 0 };
    double pages { 0 };
    double other { 0 };
};

GroupCpu group_cpu(pid_t group)
{
    GroupCpu cpu;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        auto pid = qel::parse_integer<pid_t>(entry.path().filename().string());
        if (!pid)
            continue;
        // After the name: state, parent, group. A process of another program may end while it is read.
        std::vector<std::string> fields = stat_fields(entry.path());
        if (fields.size() < 3 || qel::parse_integer<pid_t>(fields[2]) != group)
            continue;
        double ms = 0;
        for (const auto& task : fs::directory_iterator(entry.path() / "task", error)) {
            std::ifstream schedstat(task.path() / "schedstat");
            uint64_t ns = 0;
            if (schedstat >> ns)
                ms += double(ns) / 1e6;
        }
        std::ifstream comm_file(entry.path() / "comm");
        std::string comm;
        std::getline(comm_file, comm);
        (*pid == group ? cpu.window : comm.starts_with("WebKitWebProces") ? cpu.pages : cpu.other) += ms;
    }
    return cpu;
}

// One run of a side: each counted pass's time, and each counted page's phases.
struct RunFigures {
    std::vector<double> passes;
    std::vector<PagePhases> pages;
    GroupCpu cpu; // per counted page
};

// The program's command, behind WAYVANE_PAGE_WRAP's words when that is set (a profiler: "perf record -g -o <file> --").
std::vector<std::string> wrapped(std::vector<std::string> command)
{
    const char* wrap = std::getenv("WAYVANE_PAGE_WRAP");
    std::vector<std::string> words;
    for (size_t from = 0; wrap && wrap[from];) {
        std::string_view rest(wrap + from);
        size_t length = std::min(rest.find(' '), rest.size());
        if (length)
            words.emplace_back(rest.substr(0, length));
        from += length + (length < rest.size() ? 1 : 0);
    }
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

struct Bench : BenchBase {
    std::string self;
    std::string baseline; // side "wayvane-base": another build of the browser (WAYVANE_PAGE_BASELINE)
    int passes { 3 };
    std::map<std::string, fs::path> variants; // side "rules-<name>": its rules folder

    std::optional<RunFigures> measure(const std::string& side)
    {
        std::string tag = std::to_string(++run);
        std::string first = server->address("hold.html?r=" + tag);
        fs::path frames_file = root / ("frames-" + tag);
        Spawned program;
        if (side == "wayvane" || side == "wayvane-base") {
            if (!user.save_session({ first }, 0))
                return std::nullopt;
            auto env = user.environment();
            env.push_back("QEL_WINDOW=1024x700");
            env.push_back("QEL_FRAME_TRACE=" + frames_file.string());
            program = spawn(wrapped({ side == "wayvane" ? wayvane : baseline }), env, false);
        } else {
            auto env = floor_environment("bare-home");
            env.push_back("QEL_FRAME_TRACE=" + frames_file.string());
            if (auto variant = variants.find(side); variant != variants.end())
                env.push_back("WAYVANE_PAGE_RULES=" + variant->second.string());
            else if (side != "plain")
                env.push_back("WAYVANE_PAGE_RULES=" + rule_store().string());
            program = spawn(wrapped({ self, "--window", side, first }), env, false);
        }
        auto limit = std::max(deadline, std::chrono::milliseconds(s_run_deadline));
        // The processes' CPU time is read as the first counted page is asked for and once the last one is done.
        std::map<std::string, Request> requests;
        std::optional<GroupCpu> counted_from;
        auto take_requests = [&] {
            for (const auto& line : server->take_lines("get ")) {
                if (auto request = parse_request(line, tag))
                    requests.emplace(request->page, *request);
            }
            if (!counted_from && requests.contains(pass_page(1, 1)))
                counted_from = group_cpu(program.pid);
        };
        bool reached = program.pid > 0 && server->wait_painted(tag + "-end", limit, [&] {
            take_requests();
            return alive(program.pid);
        });
        GroupCpu counted_to = group_cpu(program.pid);
        end(program);
        if (!reached) {
            std::fprintf(stderr, "run %d (%s): the last page was not painted within the deadline\n", run, side.c_str());
            return std::nullopt;
        }
        take_requests();
        // Each frame's start, and its layout and paint where the trace has them (the browser's).
        std::vector<std::array<double, 3>> frames;
        {
            std::ifstream trace(frames_file);
            for (std::string line; std::getline(trace, line);) {
                std::istringstream words(line);
                std::string word;
                std::array<double, 3> frame {};
                bool started = false;
                while (words >> word) {
                    std::string value;
                    if (!(words >> value))
                        break;
                    double number = qel::parse_double(value).value_or(0);
                    if (word == "frame") {
                        frame[0] = number;
                        started = true;
                    } else if (word == "layout") {
                        frame[1] = number;
                    } else if (word == "paint") {
                        frame[2] = number;
                    }
                }
                if (started)
                    frames.push_back(frame);
            }
        }
        fs::remove(frames_file);
        auto frames_between = [&](double from, double to) {
            return double(std::count_if(
                frames.begin(), frames.end(), [&](const auto& frame) { return frame[0] >= from && frame[0] < to; }));
        };
        // WAYVANE_PAGE_TIMELINE=<side>: the first counted pass of each of that side's runs, page by page, in ms from
        // the page's navigation start: its phases' ends, the next page's request, and each frame that began meanwhile
        // with its layout + paint time.
        const char* timeline = std::getenv("WAYVANE_PAGE_TIMELINE");
        if (timeline && side == timeline) {
            for (int page = 1; page < s_pages; ++page) {
                auto here = requests.find(pass_page(1, page));
                auto next = requests.find(pass_page(1, page + 1));
                if (here == requests.end() || next == requests.end() || !next->second.previous)
                    continue;
                const auto& t = *next->second.previous;
                double start = here->second.at - t[0];
                std::string line = fmt::format("timeline {} page {:>2}: request {:.0f} response {:.0f} dcl {:.0f} "
                                               "load {:.0f} next {:.1f}; frames",
                    side, page, t[0], t[1], t[2], t[3], next->second.at - start);
                for (const auto& frame : frames) {
                    if (frame[0] >= here->second.at - 5 && frame[0] < next->second.at)
                        line += fmt::format(" {:.1f}({:.1f})", frame[0] - start, frame[1] + frame[2]);
                }
                fmt::print("{}\n", line);
            }
        }
        RunFigures figures;
        if (counted_from) {
            double pages = double(passes * s_pages);
            figures.cpu = { (counted_to.window - counted_from->window) / pages,
                (counted_to.pages - counted_from->pages) / pages, (counted_to.other - counted_from->other) / pages };
        }
        for (int pass = 1; pass <= passes; ++pass) {
            std::string after = pass < passes ? pass_page(pass + 1, 1) : std::string("end.html");
            auto first_page = requests.find(pass_page(pass, 1));
            auto last = requests.find(after);
            if (first_page == requests.end() || last == requests.end()) {
                std::fprintf(stderr, "run %d (%s): a page of pass %d was not requested\n", run, side.c_str(), pass);
                return std::nullopt;
            }
            figures.passes.push_back(last->second.at - first_page->second.at);
            for (int page = 1; page <= s_pages; ++page) {
                auto here = requests.find(pass_page(pass, page));
                auto next = requests.find(page < s_pages ? pass_page(pass, page + 1) : after);
                if (here == requests.end() || next == requests.end() || !next->second.previous)
                    continue;
                const auto& t = *next->second.previous;
                figures.pages.push_back({ t[0], t[1] - t[0], t[2] - t[1], t[2], t[3] - t[2],
                    next->second.at - here->second.at, frames_between(here->second.at, next->second.at) });
            }
        }
        return figures;
    }
};

std::string self_path()
{
    std::array<char, 4096> buffer {};
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), size_t(length)) : std::string();
}

// WAYVANE_PAGE_RULE_VARIANTS="<name>=<folder>,...": a side "rules-<name>" each, the bare window with the rule lists
// of that folder (compiled ones or rules files, as the window takes them).
std::map<std::string, fs::path> rule_variants()
{
    std::map<std::string, fs::path> variants;
    const char* text = std::getenv("WAYVANE_PAGE_RULE_VARIANTS");
    std::string_view rest = text ? text : "";
    while (!rest.empty()) {
        std::string_view item = rest.substr(0, rest.find(','));
        rest.remove_prefix(std::min(rest.size(), item.size() + 1));
        size_t equals = item.find('=');
        if (equals != std::string_view::npos && equals > 0)
            variants.emplace("rules-" + std::string(item.substr(0, equals)), fs::path(item.substr(equals + 1)));
    }
    return variants;
}

std::vector<std::string> chosen_sides(const std::map<std::string, fs::path>& variants, bool baseline)
{
    const auto known = std::to_array<std::string>({ "wayvane", "bare", "hiding-off", "hiding-on", "plain" });
    const char* text = std::getenv("WAYVANE_PAGE_SIDES");
    std::string list = text && *text ? text : "wayvane,bare,hiding-off,hiding-on";
    std::vector<std::string> sides { "bare" };
    for (const auto& side : known) {
        if (side != "bare" && ("," + list + ",").find("," + side + ",") != std::string::npos)
            sides.push_back(side);
    }
    if (baseline)
        sides.insert(sides.begin() + 1, "wayvane-base");
    // "bare+<part>+...": the bare window with the browser's parts that `inject` names.
    for (std::string_view rest = list; !rest.empty();) {
        std::string_view side = rest.substr(0, rest.find(','));
        rest.remove_prefix(std::min(rest.size(), side.size() + 1));
        if (side.starts_with("bare+"))
            sides.emplace_back(side);
    }
    for (const auto& [side, folder] : variants)
        sides.push_back(side);
    return sides;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--window") == 0)
        return run_window(argv[2], argv[3]);
    Bench bench;
    bench.floor_rules = true;
    if (!have_display("page_to_page") || !bench.set_up("page_to_page"))
        return 2;
    bench.self = self_path();
    bench.passes = qel_bench::rounds_from_environment("WAYVANE_PAGE_PASSES", 3);
    write_site(bench.root / "site", bench.passes);
    int rounds = qel_bench::rounds_from_environment("WAYVANE_BENCH_ROUNDS", 7, 7);
    bench.variants = rule_variants();
    if (const char* baseline = std::getenv("WAYVANE_PAGE_BASELINE"); baseline && *baseline)
        bench.baseline = baseline;
    std::vector<std::string> sides = chosen_sides(bench.variants, !bench.baseline.empty());

    bench.deadline = warm_up_deadline;
    for (const auto& side : sides) {
        if (!bench.measure(side))
            return 1;
    }
    if (!bench.announce_floor_rules())
        return 1;
    bench.deadline = first_paint_deadline;
    std::map<std::string, std::vector<double>> times, ratios;
    std::map<std::string, std::vector<PagePhases>> pages;
    std::map<std::string, std::vector<GroupCpu>> cpu;
    for (int round = 0; round < rounds; ++round) {
        double load = qel_bench::load_now();
        std::map<std::string, double> ms;
        std::vector<std::string> order;
        for (size_t step = 0; step < sides.size(); ++step) {
            const std::string& side = sides[(size_t(round) + step) % sides.size()];
            order.push_back(side);
            auto figures = bench.measure(side);
            if (!figures)
                return 1;
            ms[side]
                = std::accumulate(figures->passes.begin(), figures->passes.end(), 0.0) / double(figures->passes.size());
            pages[side].insert(pages[side].end(), figures->pages.begin(), figures->pages.end());
            cpu[side].push_back(figures->cpu);
        }
        std::string line = fmt::format(
            "round {} load {:.2f} (order {}): bare {:.0f} ms", round + 1, load, fmt::join(order, ", "), ms["bare"]);
        times["bare"].push_back(ms["bare"]);
        for (const auto& side : sides) {
            if (side == "bare")
                continue;
            times[side].push_back(ms[side]);
            ratios[side].push_back(ms[side] / ms["bare"]);
            line += fmt::format(", {} {:.0f} ms ({:.2f}x)", side, ms[side], ratios[side].back());
        }
        fmt::print("{}\n", line);
        std::fflush(stdout);
    }
    for (const auto& side : sides)
        qel_bench::print_spread(side + " ms per 20 pages", times[side], 0);
    std::string verdict, median_verdict;
    for (const auto& side : sides) {
        if (side == "bare")
            continue;
        qel_bench::print_spread(side + " ratio", ratios[side], 2);
        bool met = std::all_of(ratios[side].begin(), ratios[side].end(), [](double r) { return r <= s_goal; });
        verdict += fmt::format("{}{} {}", verdict.empty() ? "" : ", ", side, met ? "met" : "missed");
        median_verdict += fmt::format("{}{} {}", median_verdict.empty() ? "" : ", ", side,
            qel_bench::median(ratios[side]) <= s_goal ? "met" : "missed");
    }
    fmt::print("goal <= {:.2f}x at the median: {}\n", s_goal, median_verdict);
    fmt::print("goal <= {:.2f}x in every round: {}\n", s_goal, verdict);
    fmt::print("per page, median ms: request (navigation start to the request), response, parse (to the end of "
               "DOMContentLoaded), dcl (navigation start to that end), load (from there to the load event), gap "
               "(request to the next page's request, server clock); frames: the window's frames in that gap, mean\n");
    for (const auto& side : sides) {
        std::string line = fmt::format("  {:<10}", side);
        for (size_t column = 0; column < s_columns.size(); ++column) {
            std::vector<double> values;
            for (const auto& page : pages[side])
                values.push_back(page[column]);
            double figure = column + 1 < s_columns.size()
                ? qel_bench::median(values)
                : std::accumulate(values.begin(), values.end(), 0.0) / double(std::max<size_t>(values.size(), 1));
            line += fmt::format(" {} {:.{}f}", s_columns[column], figure, column + 1 < s_columns.size() ? 1 : 2);
        }
        fmt::print("{}\n", line);
    }
    fmt::print("CPU ms per page over the counted passes, min / median / max of the rounds: the window's process, the "
               "page processes, the rest\n");
    for (const auto& side : sides) {
        std::string line = fmt::format("  {:<10}", side);
        for (auto member : { &GroupCpu::window, &GroupCpu::pages, &GroupCpu::other }) {
            std::vector<double> values;
            for (const auto& run : cpu[side])
                values.push_back(run.*member);
            std::sort(values.begin(), values.end());
            line += fmt::format(" {:.1f} / {:.1f} / {:.1f}", values.front(), qel_bench::median(values), values.back());
        }
        fmt::print("{}\n", line);
    }
    return 0;
}
