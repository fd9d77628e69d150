// wayvane_adblock_bench FILE…: parse, compile and matching figures for real filter lists.
// Prints per list: <name> <lines> <network rules> <cosmetic rules> <skipped> <parse ms> <compile ms>
// <peak RSS MiB> <rules written>, then the median nanoseconds per check_request over 100,000 requests.
#include "wayvane_adblock/compile/compile.hpp"
#include "wayvane_adblock/engines.hpp"
#include "wayvane_adblock/list_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/resource.h>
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

// Hosts named by the list: "||host^" patterns, "domain=" entries and element-hiding domains.
std::vector<std::string> list_domains(engine::FilterSet const& set)
{
    std::vector<std::string> out;
    for (auto const& f : set.network()) {
        if (f.has(engine::HostAnchor)) {
            size_t end = f.pattern.find_first_of("^/*|");
            std::string host = f.pattern.substr(0, end);
            if (host.find('.') != std::string::npos && host.back() != '.')
                out.push_back(host);
        }
        for (auto const& d : f.domains.include)
            out.push_back(d);
    }
    for (auto const& f : set.cosmetic()) {
        for (auto const& d : f.domains.include)
            out.push_back(d);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: wayvane_adblock_bench FILE…\n");
        return 2;
    }
    auto scratch = std::filesystem::temp_directory_path() / fmt::format("wayvane-adblock-bench-{}", getpid());
    for (int a = 1; a < argc; ++a) {
        std::filesystem::path path = argv[a];
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read\n", argv[a]);
            return 1;
        }
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string text = buffer.str();
        size_t lines
            = size_t(std::count(text.begin(), text.end(), '\n')) + (text.empty() || text.back() == '\n' ? 0 : 1);

        // Parsing includes building the matcher from the parsed filters.
        auto parse_start = Clock::now();
        engine::FilterSet set;
        set.add_list(text, detect_list_format(text, DeclaredFormat::Adblock));
        double parse_ms = ms_since(parse_start);
        auto counts = set.counts();
        auto domains = list_domains(set);
        auto build_start = Clock::now();
        engine::Engine matcher(std::move(set));
        parse_ms += ms_since(build_start);

        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch);
        StoredList stored { path, "bench", path.filename().string(), SourceFormat::Adblock, SourcePurpose::Ads };
        Level level = Level::light();
        auto compile_start = Clock::now();
        auto compiled = compile::compile_content_rules(scratch, level, std::span(&stored, 1));
        double compile_ms = ms_since(compile_start);
        uint64_t written = 0;
        if (!compiled) {
            std::fprintf(stderr, "%s: %s\n", argv[a], compiled.error().text().c_str());
        } else {
            for (auto const& list : compiled->lists)
                written += list.rules;
        }

        fmt::print("{} {} {} {} {} {:.1f} {:.1f} {:.1f} {}\n", path.filename().string(), lines, counts.network,
            counts.cosmetic, counts.skipped, parse_ms, compile_ms, peak_rss_mib(), written);

        // Requests drawn from the list's own domains, made by pages of other domains.
        if (domains.empty())
            continue;
        EngineSet engines;
        engines.engines.push_back(ListEngine { "bench", std::move(matcher), SourcePurpose::Ads });
        std::mt19937 random(42);
        static constexpr std::string_view paths[] = { "/", "/ads/banner.js", "/pixel.gif?id=123", "/static/app.css",
            "/api/v1/track?event=view&ref=home", "/images/logo.png", "/widget/frame.html", "/js/analytics.min.js" };
        static constexpr RequestKind kinds[] = { RequestKind::Script, RequestKind::Image, RequestKind::Stylesheet,
            RequestKind::Xhr, RequestKind::Subdocument, RequestKind::Unknown };
        std::vector<RequestInfo> requests;
        requests.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            auto const& host = domains[random() % domains.size()];
            auto const& page = domains[random() % domains.size()];
            RequestInfo info;
            info.url = fmt::format("https://{}{}", host, paths[random() % std::size(paths)]);
            info.page_url = fmt::format("https://www.{}/article/{}", page, i);
            info.kind = kinds[random() % std::size(kinds)];
            requests.push_back(std::move(info));
        }
        std::vector<double> times;
        times.reserve(requests.size());
        size_t blocked = 0;
        for (auto const& info : requests) {
            auto start = Clock::now();
            auto verdict = check_request(engines, info);
            times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
            blocked += verdict.blocked ? 1 : 0;
        }
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        double median = times[times.size() / 2];
        std::sort(times.begin(), times.end());
        fmt::print("{} check_request median {:.0f} ns (p90 {:.0f} ns, p99 {:.0f} ns) over {} requests, {} blocked\n",
            path.filename().string(), median, times[times.size() * 9 / 10], times[times.size() * 99 / 100],
            requests.size(), blocked);
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
