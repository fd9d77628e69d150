#include "qel_process/ffi_guard.hpp"

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_spec/process_hooks.hpp"

#include <exception>
#include <string>

namespace qel_process {

namespace {

// Only texts count: a failure that carries none is named as such rather than guessed at.
std::string failure_text()
{
    try {
        throw;
    } catch (const qel::Panic& panic) {
        return panic.text();
    } catch (const std::exception& error) {
        return error.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text ? std::string(text) : std::string("<non-string panic>");
    } catch (...) {
        return "<non-string panic>";
    }
}

} // namespace

void report_contained_failure() noexcept
{
    try {
        std::string text = failure_text();
        QEL_LOG_ERROR(ffi_guard_log_target, "panic contained at an FFI boundary: {}", text);
        if (auto hook = qel_spec::panic_reset_hook())
            hook();
    } catch (...) {
        // The reset hook or the logger failing as well leaves nothing sensible to do; never unwind from here.
    }
}

} // namespace qel_process
