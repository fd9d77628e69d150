// Panics: a broken framework invariant stops the program with a text that names the component and the fix.
// A panic is a C++ exception so that the few places that contain failures (event pump, posted tasks, lifecycle
// dispatch, task shutdown, worker jobs, every C callback entry) can catch it; everywhere else it is left uncaught
// and the terminate handler prints its text. Never let one unwind through a C frame: wrap C entries in `contain`.
#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

namespace qel {

class Panic : public std::exception {
public:
    explicit Panic(std::string text, std::optional<std::source_location> location = std::nullopt)
        : m_text(std::move(text))
        , m_location(location)
    { }
    const char* what() const noexcept override { return m_text.c_str(); }
    const std::string& text() const { return m_text; }
    // The call site the stop is reported at, when the code that raised it was handed its caller's.
    const std::optional<std::source_location>& location() const { return m_location; }

private:
    std::string m_text;
    std::optional<std::source_location> m_location;
};

[[noreturn]] void panic(std::string text);
// A stop reported at `location`: the call site of the caller whose use broke the rule, not the line that noticed.
[[noreturn]] void panic_at(std::string text, std::source_location location);

// Installs the process's terminate handler, which prints the text of an uncaught panic (or exception) to standard
// error before aborting. Idempotent.
void install_panic_handler();

// The text of the failure currently being handled, for use inside a catch block.
std::string current_failure_text();

// Runs `body`, containing any failure it raises. Answers the failure's text, or none when the body finished.
template<typename F> std::optional<std::string> contain(F&& body) noexcept
{
    try {
        std::forward<F>(body)();
        return std::nullopt;
    } catch (...) {
        return current_failure_text();
    }
}

} // namespace qel
