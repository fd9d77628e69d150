/*
 * Gathers what the application is asked to open and hands the documents to one registered handler.
 * Texts are split into addresses, which go to the URL module at once, and documents, which wait as
 * one request in a process-wide queue behind a mutex. Draining moves requests from that queue to
 * the handler kept in the calling thread's core state, so set_open_handler and drain_open_requests
 * have to run on the same thread.
 */
#include "qel_core/app/open_requests.hpp"

#include "core_state.hpp"
#include "qel_base/log.hpp"

#include "qel_core/urls.hpp"
#include "qel_reactive/hooks.hpp"
#include <fmt/ranges.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace qel_core::app {

namespace {

struct RequestQueue {
    std::mutex mutex;
    std::deque<OpenRequest> requests;
};

RequestQueue& request_queue()
{
    static RequestQueue queue;
    return queue;
}

std::atomic<bool> command_line_taken { false };

bool is_scheme_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
        || c == '.';
}

bool names_existing_path(const std::string& text)
{
    std::error_code error;
    return std::filesystem::exists(text, error);
}

} // namespace

// The two single-value options take the next argument as it stands, even one that starts with a
// dash, and add nothing when they come last. The files option takes the whole rest and ends the
// scan. `--verbose notes.txt --qel-open-url app:x` gives notes.txt, if that path exists, and
// app:x.
std::vector<std::string> command_line_documents(const std::vector<std::string>& arguments)
{
    std::vector<std::string> taken;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--qel-open-url" || argument == "--qel-open-file") {
            if (i + 1 < arguments.size())
                taken.push_back(arguments[++i]);
        } else if (argument == "--qel-open-files") {
            taken.insert(taken.end(), arguments.begin() + i + 1, arguments.end());
            break;
        } else if (!argument.empty() && argument.front() != '-'
            && (argument.find("://") != std::string::npos || names_existing_path(argument))) {
            taken.push_back(argument);
        }
    }
    return taken;
}

std::vector<std::string> take_command_line_documents()
{
    // The exchange lets one call per process through; later calls get an empty list, so the same
    // arguments are not opened twice.
    if (command_line_taken.exchange(true))
        return {};
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    std::string text = contents.str();
    std::vector<std::string> arguments;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return command_line_documents(arguments);
}

SplitTexts split_open_texts(const std::vector<std::string>& texts)
{
    SplitTexts split;
    for (const std::string& text : texts) {
        if (text.empty())
            continue;
        size_t colon = text.find(':');
        bool address = false;
        // A colon at index 0 or 1 does not count, so C:/a.txt stays a document, while mailto:x has
        // its colon at index 6 and becomes an address. A file: text is kept with the documents.
        if (colon != std::string::npos && colon > 1) {
            std::string_view prefix(text.data(), colon);
            bool scheme = true;
            for (char c : prefix)
                scheme = scheme && is_scheme_char(c);
            address = scheme && !text.starts_with("file:");
        }
        (address ? split.addresses : split.documents).push_back(text);
    }
    return split;
}

void push_open_requests(const std::vector<std::string>& texts)
{
    SplitTexts split = split_open_texts(texts);
    for (const std::string& address : split.addresses)
        urls::open_url_from_outside(address);
    if (split.documents.empty())
        return;
    {
        std::lock_guard lock(request_queue().mutex);
        request_queue().requests.push_back(std::move(split.documents));
    }
    if (qel_reactive::main_poster_installed())
        qel_reactive::post_to_main([] { drain_open_requests(); });
}

void drain_open_requests()
{
    for (;;) {
        // The handler is copied out anew for each request and called with neither the borrow nor
        // the lock held, so it may register another handler or push more requests.
        std::optional<OpenHandler> handler = *core_state_app().windows.open_handler.borrow();
        std::optional<OpenRequest> request;
        {
            std::lock_guard lock(request_queue().mutex);
            if (!request_queue().requests.empty()) {
                request = std::move(request_queue().requests.front());
                request_queue().requests.pop_front();
            }
        }
        if (!request)
            return;
        if (!handler) {
            // Nothing may vanish unseen: the request stays queued for a handler registered later, and is shown.
            QEL_LOG_INFO("qel_core", "no open handler is registered; {} document(s) wait: {}", request->size(),
                fmt::join(*request, ", "));
            std::lock_guard lock(request_queue().mutex);
            // Back at the front, the request stays ahead of those pushed in the meantime.
            request_queue().requests.push_front(std::move(*request));
            return;
        }
        (*handler)(std::move(*request));
    }
}

void set_open_handler(OpenHandler handler)
{
    // Declared outside the block so that the old handler is destroyed after the borrow ends; its
    // destructor may run code that borrows the slot again.
    std::optional<OpenHandler> previous;
    {
        auto slot = core_state_app().windows.open_handler.borrow_mut();
        previous = std::exchange(*slot, std::move(handler));
    }
}

size_t queued_open_requests()
{
    std::lock_guard lock(request_queue().mutex);
    return request_queue().requests.size();
}

} // namespace qel_core::app
