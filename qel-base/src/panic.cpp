#include "qel_base/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qel {

void panic(std::string text)
{
    throw Panic(std::move(text));
}

std::string current_failure_text()
{
    try {
        throw;
    } catch (const Panic& panic) {
        return panic.text();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown panic";
    }
}

namespace {

[[noreturn]] void print_and_abort()
{
    if (auto current = std::current_exception()) {
        std::string text;
        try {
            std::rethrow_exception(current);
        } catch (...) {
            text = current_failure_text();
        }
        std::fprintf(stderr, "panicked: %s\n", text.c_str());
    } else {
        std::fputs("terminate called without an active failure\n", stderr);
    }
    std::fflush(stderr);
    std::abort();
}

} // namespace

void install_panic_handler()
{
    static std::once_flag once;
    std::call_once(once, [] { std::set_terminate(print_and_abort); });
}

} // namespace qel
