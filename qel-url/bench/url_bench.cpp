#include "qel_url/host_display.hpp"
#include "qel_url/url.hpp"

#include <benchmark/benchmark.h>

namespace {

void parse_typical(benchmark::State& state)
{
    for (auto _ : state) {
        auto url = qel_url::Url::parse("https://www.example.com/path/to/page.html?query=value&other=1#section");
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(parse_typical);

void parse_relative(benchmark::State& state)
{
    auto base = *qel_url::Url::parse("https://www.example.com/dir/page.html");
    for (auto _ : state) {
        auto url = qel_url::Url::parse("../images/logo.png?v=3", &base);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(parse_relative);

void parse_international(benchmark::State& state)
{
    for (auto _ : state) {
        auto url = qel_url::Url::parse("https://bücher.example/straße?q=ü");
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(parse_international);

// Hosts as lists of tabs, suggestions and History rows show them: a genuine name, look-alikes that each rule of the
// policy turns away, and a host of 64000 letters.
void host_display(benchmark::State& state)
{
    const std::string hosts[] = {
        "xn--bcher-kva.xn--e1afmkfd.xn--p1ai",
        "xn--80ak6aa92e.com",
        "xn--ggle-gx3ca.com",
        "xn--lnkedin-rfb.com",
        "xn--eckwd4c7c5976acvb2w6i.jp",
        std::string(64000, 'a') + ".com",
    };
    for (auto _ : state) {
        for (const std::string& host : hosts)
            benchmark::DoNotOptimize(qel_url::host_display_text(host));
    }
}
BENCHMARK(host_display);

} // namespace
