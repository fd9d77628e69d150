/*
 * Raises failures as `Panic` exceptions, turns a caught one into text, and prints an uncaught one
 * before the process aborts. The terminate handler reuses `current_failure_text` for exceptions
 * other than `Panic`.
 */
#include "qel_base/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qel {

void panic(std::string text)
{
    throw Panic(std::move(text));
}

void panic_at(std::string text, std::source_location location)
{
    throw Panic(std::move(text), location);
}

std::string current_failure_text()
{
    try {
        // Rethrows the exception being handled to find its type, so this must run inside a catch
        // block; elsewhere a bare `throw` terminates the program.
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
    // The pointer is null when terminate was called with no exception in flight.
    if (auto current = std::current_exception()) {
        std::string text;
        std::optional<std::source_location> location;
        try {
            std::rethrow_exception(current);
        } catch (const Panic& panic) {
            text = panic.text();
            location = panic.location();
        } catch (...) {
            text = current_failure_text();
        }
        if (location)
            std::fprintf(stderr, "panicked at %s:%u:%u: %s\n", location->file_name(), unsigned(location->line()),
                unsigned(location->column()), text.c_str());
        else
            std::fprintf(stderr, "panicked: %s\n", text.c_str());
    } else {
        std::fputs("terminate called without an active failure\n", stderr);
    }
    // abort does not promise to flush streams.
    std::fflush(stderr);
    std::abort();
}

} // namespace

void install_panic_handler()
{
    static std::once_flag once;
    // Only the first call sets the handler, so a repeated call does not displace one installed
    // later.
    std::call_once(once, [] { std::set_terminate(print_and_abort); });
}

} // namespace qel
