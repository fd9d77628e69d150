// Open requests: documents and addresses named on the command line or handed over by the desktop. Addresses go to
// the queue of opened URLs; documents wait, one request per incoming list, in a process-wide queue for the open
// handler the application registers. Nothing named from outside is dropped silently.
#pragma once

#include "qel_base/shared_fn.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qel_core::app {

using OpenRequest = std::vector<std::string>;
using OpenHandler = qel::SharedFn<void(OpenRequest request)>;

// The texts the arguments (after the program name) name to open, in argument order.
std::vector<std::string> command_line_documents(const std::vector<std::string>& arguments);
// The first call in the process reads the process's own command line; later calls answer nothing.
std::vector<std::string> take_command_line_documents();

struct SplitTexts {
    std::vector<std::string> addresses;
    std::vector<std::string> documents;
};
SplitTexts split_open_texts(const std::vector<std::string>& texts);

// Any thread.
void push_open_requests(const std::vector<std::string>& texts);
// Interface thread: hands queued requests to the open handler, oldest first, while one is registered.
void drain_open_requests();
void set_open_handler(OpenHandler handler);
size_t queued_open_requests();

} // namespace qel_core::app
