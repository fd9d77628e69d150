// wayvane_adblock_bench FILE…: parse, compile and matching figures for real filter lists.
// One table row per list and, with several lists, a last row for all of them as one blocking level:
//   lines, network and cosmetic filters, skipped lines; parse ms (the filter set and its matcher) and the peak
//   resident memory of parsing; compile ms (reading, parsing, converting and writing the WebKit rule files, from
//   cold) and the peak of compiling; the number of rules written.
// Each measurement runs in a child process of its own, so that every peak is that of one piece of work alone, and
// is taken five times: the table gives the fastest time and the highest peak.
// Then, per list, the median nanoseconds per check_request over 100,000 requests, and the cost of hostile input:
// a request whose host has 64,000 labels, and a list of lines made to break WebKit's rule compiler.
#include "wayvane_adblock/compile/compile.hpp"
#include "wayvane_adblock/engines.hpp"
#include "wayvane_adblock/list_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wayvane_adblock;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double peak_rss_mib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Runs `work` in a child process and answers the numbers it reports; empty when the child failed.
std::vector<double> in_child(const std::function<std::vector<double>()>& work)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        std::vector<double> numbers = work();
        numbers.push_back(peak_rss_mib());
        ssize_t ignored = write(pipe_fds[1], numbers.data(), numbers.size() * sizeof(double));
        (void)ignored;
        _exit(0);
    }
    close(pipe_fds[1]);
    std::vector<double> numbers(16);
    size_t got = 0;
    while (got < numbers.size() * sizeof(double)) {
        ssize_t n
            = read(pipe_fds[0], reinterpret_cast<char*>(numbers.data()) + got, numbers.size() * sizeof(double) - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    numbers.resize(got / sizeof(double));
    return numbers;
}

// Parses the lists into one filter set each and builds their matchers. Answers lines, network, cosmetic, skipped
// and milliseconds.
std::vector<double> parse_lists(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::string> texts;
    for (const auto& path : paths)
        texts.push_back(read_file(path));
    double lines = 0;
    engine::ParseCounts counts;
    std::vector<engine::Engine> engines;
    auto start = Clock::now();
    for (const auto& text : texts) {
        engine::FilterSet set;
        set.add_list(text, detect_list_format(text, DeclaredFormat::Adblock));
        counts.network += set.counts().network;
        counts.cosmetic += set.counts().cosmetic;
        counts.skipped += set.counts().skipped;
        lines += double(set.counts().lines);
        engines.emplace_back(std::move(set));
    }
    double ms = ms_since(start);
    return { lines, double(counts.network), double(counts.cosmetic), double(counts.skipped), ms };
}

// Compiles the lists as one blocking level (Light, which keeps every kind of rule) into a fresh folder. Answers
// milliseconds and the rules written.
std::vector<double> compile_lists(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& scratch)
{
    std::vector<StoredList> lists;
    for (const auto& path : paths)
        lists.push_back(
            StoredList { path, "bench", path.filename().string(), SourceFormat::Adblock, SourcePurpose::Ads });
    auto start = Clock::now();
    auto compiled = compile::compile_content_rules(scratch, Level::light(), lists);
    double ms = ms_since(start);
    if (!compiled) {
        std::fprintf(stderr, "compile: %s\n", compiled.error().text().c_str());
        _exit(1);
    }
    double written = 0;
    for (const auto& list : compiled->lists)
        written += double(list.rules);
    return { ms, written };
}

// Hosts named by the list: "||host^" patterns, "domain=" entries and element-hiding domains.
std::vector<std::string> list_domains(const engine::FilterSet& set)
{
    std::vector<std::string> out;
    for (const auto& f : set.network()) {
        if (f.has(engine::HostAnchor)) {
            size_t end = f.pattern.find_first_of("^/*|");
            std::string host = f.pattern.substr(0, end);
            if (host.find('.') != std::string::npos && host.back() != '.')
                out.push_back(host);
        }
        for (const auto& d : f.domains.include)
            out.push_back(d);
    }
    for (const auto& f : set.cosmetic()) {
        for (const auto& d : f.domains.include)
            out.push_back(d);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void matching_figures(const std::filesystem::path& path)
{
    std::string text = read_file(path);
    engine::FilterSet set;
    set.add_list(text, detect_list_format(text, DeclaredFormat::Adblock));
    auto domains = list_domains(set);
    if (domains.empty())
        return;
    EngineSet engines;
    engines.engines.push_back(ListEngine { "bench", engine::Engine(std::move(set)), SourcePurpose::Ads });
    // Requests drawn from the list's own domains, made by pages of other domains.
    std::mt19937 random(42);
    static constexpr std::string_view paths[] = { "/", "/ads/banner.js", "/pixel.gif?id=123", "/static/app.css",
        "/api/v1/track?event=view&ref=home", "/images/logo.png", "/widget/frame.html", "/js/analytics.min.js" };
    static constexpr RequestKind kinds[] = { RequestKind::Script, RequestKind::Image, RequestKind::Stylesheet,
        RequestKind::Xhr, RequestKind::Subdocument, RequestKind::Unknown };
    std::vector<RequestInfo> requests;
    requests.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        const auto& host = domains[random() % domains.size()];
        const auto& page = domains[random() % domains.size()];
        RequestInfo info;
        info.url = fmt::format("https://{}{}", host, paths[random() % std::size(paths)]);
        info.page_url = fmt::format("https://www.{}/article/{}", page, i);
        info.kind = kinds[random() % std::size(kinds)];
        requests.push_back(std::move(info));
    }
    std::vector<double> times;
    times.reserve(requests.size());
    size_t blocked = 0;
    for (const auto& info : requests) {
        auto start = Clock::now();
        auto verdict = check_request(engines, info);
        times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        blocked += verdict.blocked ? 1 : 0;
    }
    std::sort(times.begin(), times.end());
    fmt::print("{} check_request median {:.0f} ns (p90 {:.0f} ns, p99 {:.0f} ns) over {} requests, {} blocked\n",
        path.filename().string(), times[times.size() / 2], times[times.size() * 9 / 10], times[times.size() * 99 / 100],
        requests.size(), blocked);
}

std::string repeat(std::string_view piece, size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

void hostile_figures(const std::filesystem::path& scratch)
{
    std::string host = repeat("a.", 64000) + "ads.com";
    engine::FilterSet set;
    set.add_list("||ads.com^\n@@||ok.ads.com^$domain=a.ads.com\n", engine::ParseFormat::Standard);
    engine::Engine engine(std::move(set));
    auto start = Clock::now();
    auto request = engine::Request::create("https://" + host + "/x.js", "https://" + host + "/", "script", "get");
    bool blocked = request && engine.check(*request).matched;
    fmt::print("request of a 64,000-label host: created and checked in {:.2f} ms, {}\n", ms_since(start),
        blocked ? "blocked" : "not blocked");

    std::string lines = "||kept.example^\n";
    lines += "example.com##" + repeat(":not(", 20000) + "div" + repeat(")", 20000) + "\n";
    lines += "/" + repeat("ad", 25 << 20) + "/\n";
    lines += "||" + repeat("ad/", 20000 / 3) + "^\n";
    lines += "||x.example^$domain=" + repeat("a.", 64000) + "com\n";
    std::filesystem::create_directories(scratch);
    auto path = scratch / "hostile.txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << lines;
    }
    std::vector<std::filesystem::path> files { path };
    auto compiled = in_child([&] { return compile_lists(files, scratch / "out"); });
    if (compiled.size() == 3)
        fmt::print("hostile lines (deep :not, 50 MB and 20,000-byte patterns, 64,000-label domain): compiled in "
                   "{:.1f} ms, {:.0f} rules written\n",
            compiled[0], compiled[1]);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: wayvane_adblock_bench FILE…\n");
        return 2;
    }
    std::vector<std::filesystem::path> paths(argv + 1, argv + argc);
    for (const auto& path : paths) {
        if (!std::ifstream(path)) {
            std::fprintf(stderr, "%s: cannot read\n", path.c_str());
            return 1;
        }
    }
    auto scratch = std::filesystem::temp_directory_path() / fmt::format("wayvane-adblock-bench-{}", getpid());

    std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> rows;
    for (const auto& path : paths)
        rows.push_back({ path.filename().string(), { path } });
    if (paths.size() > 1)
        rows.push_back({ "all as one level", paths });

    fmt::print("{:<20} {:>7} {:>8} {:>8} {:>7} {:>9} {:>10} {:>11} {:>12} {:>7}\n", "list", "lines", "network",
        "cosmetic", "skipped", "parse ms", "parse MiB", "compile ms", "compile MiB", "rules");
    for (const auto& [name, files] : rows) {
        std::vector<double> parsed;
        std::vector<double> compiled;
        for (int run = 0; run < 5; ++run) {
            auto parse_run = in_child([&] { return parse_lists(files); });
            std::filesystem::remove_all(scratch);
            auto compile_run = in_child([&] { return compile_lists(files, scratch); });
            std::filesystem::remove_all(scratch);
            if (parse_run.size() != 6 || compile_run.size() != 3) {
                std::fprintf(stderr, "%s: the measurement failed\n", name.c_str());
                return 1;
            }
            if (run == 0) {
                parsed = parse_run;
                compiled = compile_run;
                continue;
            }
            parsed[4] = std::min(parsed[4], parse_run[4]);
            parsed[5] = std::max(parsed[5], parse_run[5]);
            compiled[0] = std::min(compiled[0], compile_run[0]);
            compiled[2] = std::max(compiled[2], compile_run[2]);
        }
        fmt::print("{:<20} {:>7.0f} {:>8.0f} {:>8.0f} {:>7.0f} {:>9.1f} {:>10.1f} {:>11.1f} {:>12.1f} {:>7.0f}\n", name,
            parsed[0], parsed[1], parsed[2], parsed[3], parsed[4], parsed[5], compiled[0], compiled[2], compiled[1]);
    }
    for (const auto& path : paths)
        matching_figures(path);
    hostile_figures(scratch);
    std::filesystem::remove_all(scratch);
    return 0;
}
