// Page to page: 20 local pages loaded one after another in one tab, each page's load event navigating to the next,
// timed from the first page's title to the last one's. The bare window (one libadwaita window with one web view, as
// wayvane_startup_floor) runs side by side with the same window that also injects the browser's element-hiding script
// and the message bridge it talks through, in the browser's own script world:
//   bare        nothing injected;
//   hiding-off  the script, answered as with blocking off (no answer to any message);
//   hiding-on   the script, answered as under a level with hiding rules: the page's answer hides one selector and
//               allows generic hiding, and each report of classes and ids is answered with the reported classes
//               that begin with "ad".
// Each round runs the three, in an order that rotates from round to round, each in a fresh process; it prints every
// round with the machine's load, then the minimum, median and maximum of each time and ratio, and whether the script's
// ratio to the bare window stayed within 1.1 in every round. Needs a display and a session bus:
// `xvfb-run -a dbus-run-session wayvane_page_to_page_bench`; WAYVANE_PAGE_ROUNDS sets the rounds (at least 7).
//
// Run with "--window <mode> <first page> <pages>" it is the window itself, and prints "ms <time>".
#include "adblock/hiding_script.hpp"
#include "qel_bench/rounds.hpp"
#include "qel_piece_webview/bridge.hpp"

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
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int s_pages = 20;
constexpr const char* s_world = "qel-bridge";
constexpr double s_goal = 1.1;

// ---- The window ----------------------------------------------------------------------------------------------------

struct Window {
    std::string mode;
    std::string first;
    std::string last_title;
    std::optional<Clock::time_point> started;
    GApplication* application { nullptr };
};

Window s_window;

void title_changed(WebKitWebView* view, GParamSpec*, gpointer)
{
    const char* title = webkit_web_view_get_title(view);
    if (!title)
        return;
    if (!s_window.started && std::strcmp(title, "Page 1") == 0)
        s_window.started = Clock::now();
    if (s_window.started && s_window.last_title == title) {
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - *s_window.started).count();
        std::printf("ms %.1f\n", ms);
        std::fflush(stdout);
        g_application_quit(s_window.application);
    }
}

// The answers a level with hiding rules would give: the script's page message allows generic hiding and hides one
// selector; a report is answered with its classes that begin with "ad".
std::optional<std::string> answer_on(const std::string& payload)
{
    nlohmann::json message = nlohmann::json::parse(payload, nullptr, false);
    if (!message.is_object())
        return std::nullopt;
    if (message.value("type", "") == "page")
        return std::string(R"({"generichide":false,"hide":[".sponsored-slot"]})");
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
    if (s_window.mode == "hiding-on" && jsc_value_is_object(value)) {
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

void inject(WebKitUserContentManager* manager)
{
    std::string bridge = qel_piece_webview::content::bridge_script_text(
        { std::string(qelapp::adblock::hiding_channel) }, qel_piece_webview::content::transport::WebKitHandlers {});
    std::string hiding(qelapp::adblock::element_hiding_script);
    for (const std::string* source : { &bridge, &hiding }) {
        WebKitUserScript* script
            = webkit_user_script_new_for_world(source->c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, s_world, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    std::string channel(qelapp::adblock::hiding_channel);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel.c_str(), s_world);
    g_signal_connect(
        manager, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(script_message), nullptr);
}

void activate(GtkApplication* application, gpointer)
{
    GtkWidget* window = adw_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 700);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), adw_header_bar_new());
    GtkWidget* view = webkit_web_view_new();
    if (s_window.mode != "bare")
        inject(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)));
    gtk_widget_set_vexpand(view, TRUE);
    gtk_box_append(GTK_BOX(column), view);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), column);
    g_signal_connect(view, "notify::title", G_CALLBACK(title_changed), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), s_window.first.c_str());
    gtk_window_present(GTK_WINDOW(window));
    g_timeout_add_seconds(
        120,
        [](gpointer) -> gboolean {
            std::puts("timeout");
            g_application_quit(s_window.application);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

int run_window(const std::string& mode, const std::string& first, int pages)
{
    s_window.mode = mode;
    s_window.first = first;
    s_window.last_title = "Page " + std::to_string(pages);
    AdwApplication* application = adw_application_new("dev.wayvane.PageToPage", G_APPLICATION_NON_UNIQUE);
    s_window.application = G_APPLICATION(application);
    g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
    char program[] = "wayvane_page_to_page_bench";
    char* arguments[] = { program, nullptr };
    int status = g_application_run(G_APPLICATION(application), 1, arguments);
    g_object_unref(application);
    return status;
}

// ---- The driver ----------------------------------------------------------------------------------------------------

// A news page of some size: 120 stories of a few elements each, with classes and ids, a few of them ads, and the load
// event that moves on to the next page.
void write_pages(const fs::path& folder, int pages)
{
    for (int page = 1; page <= pages; ++page) {
        std::string body;
        for (int story = 0; story < 120; ++story) {
            bool ad = story % 15 == 7;
            body += fmt::format(
                "<article class=\"story {} topic-{}\" id=\"story-{}\"><h2 class=\"headline\">Story {} of "
                "page {}</h2><p class=\"summary lead-{}\">A short summary of the story, long enough to "
                "wrap once or twice in the column it is set in.</p><a class=\"more\" href=\"#s{}\">Read "
                "more</a></article>\n",
                ad ? "ad-card" : "news-card", story % 12, story, story, page, story % 5, story);
        }
        std::string next = page < pages
            ? fmt::format(
                "<script>addEventListener('load', function () {{ location.href = 'page-{}.html'; }});</script>",
                page + 1)
            : std::string();
        std::ofstream(folder / fmt::format("page-{}.html", page))
            << "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Page " << page
            << "</title><style>body{font:15px sans-serif;margin:2em}article{margin:1em 0}</style></head><body><main>"
            << body << "<div class=\"sponsored-slot\">Sponsored</div></main>" << next << "</body></html>\n";
    }
}

std::string self_path()
{
    std::array<char, 4096> buffer {};
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), size_t(length)) : std::string();
}

std::optional<double> measure(const std::string& self, const std::string& mode, const std::string& first)
{
    std::string command = fmt::format("'{}' --window {} '{}' {} 2>/dev/null", self, mode, first, s_pages);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::optional<double> ms;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        double value = 0;
        if (std::sscanf(line, "ms %lf", &value) == 1)
            ms = value;
    }
    ::pclose(pipe);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--window") == 0)
        return run_window(argv[2], argv[3], std::atoi(argv[4]));
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fputs("no display: run as `xvfb-run -a dbus-run-session wayvane_page_to_page_bench`\n", stderr);
        return 2;
    }
    int rounds = qel_bench::rounds_from_environment("WAYVANE_PAGE_ROUNDS", 7, 7);
    fs::path root = fs::temp_directory_path() / ("wayvane-page-to-page-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "site");
    write_pages(root / "site", s_pages);
    // One home for every run, so that each finds the engine's caches as warm as the others do.
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    std::string self = self_path();
    std::string first = "file://" + (root / "site" / "page-1.html").string();

    const std::array<std::string, 3> modes { "bare", "hiding-off", "hiding-on" };
    // A warm-up of each, not counted.
    for (const auto& mode : modes)
        measure(self, mode, first);
    std::array<std::vector<double>, 3> times;
    std::vector<double> off_ratio, on_ratio;
    int status = 0;
    for (int round = 0; round < rounds; ++round) {
        std::array<double, 3> ms {};
        bool complete = true;
        for (size_t step = 0; step < modes.size(); ++step) {
            size_t which = (size_t(round) + step) % modes.size();
            auto value = measure(self, modes[which], first);
            if (!value) {
                complete = false;
                break;
            }
            ms[which] = *value;
        }
        if (!complete) {
            std::fprintf(stderr, "round %d: a window did not reach the last page\n", round + 1);
            status = 1;
            break;
        }
        for (size_t i = 0; i < modes.size(); ++i)
            times[i].push_back(ms[i]);
        off_ratio.push_back(ms[1] / ms[0]);
        on_ratio.push_back(ms[2] / ms[0]);
        fmt::print(
            "round {} load {:.2f}: bare {:.0f} ms, hiding-off {:.0f} ms ({:.2f}x), hiding-on {:.0f} ms ({:.2f}x)\n",
            round + 1, qel_bench::load_now(), ms[0], ms[1], off_ratio.back(), ms[2], on_ratio.back());
        std::fflush(stdout);
    }
    if (status == 0) {
        for (size_t i = 0; i < modes.size(); ++i)
            qel_bench::print_spread(modes[i] + " ms", times[i], 0);
        qel_bench::print_spread("hiding-off ratio", off_ratio, 2);
        qel_bench::print_spread("hiding-on ratio", on_ratio, 2);
        auto within = [](const std::vector<double>& ratios) {
            return std::all_of(ratios.begin(), ratios.end(), [](double r) { return r <= s_goal; });
        };
        fmt::print("goal <= {:.1f}x in every round: hiding-off {}, hiding-on {}\n", s_goal,
            within(off_ratio) ? "met" : "missed", within(on_ratio) ? "met" : "missed");
    }
    fs::remove_all(root);
    return status;
}
