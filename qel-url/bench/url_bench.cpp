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

} // namespace
