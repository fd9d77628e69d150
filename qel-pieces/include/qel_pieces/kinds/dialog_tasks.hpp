// Dialog tasks: code that needs an answer from the user runs one of these on the interface thread's task executor
// instead of blocking. A task presents nothing until its first poll; then it hands its dialog to the presentation
// service (which shows it, unless dialogs are scripted for automation) and waits for the answer, which it turns into
// a plain result. An answer of another kind than the task expects means nothing was chosen.
#pragma once

#include "qel_base/future.hpp"
#include "qel_core/present/dialogs.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pieces {

struct ConfirmRequest {
    std::string title;
    std::string confirm_label;
    std::string cancel_label;
    std::optional<std::string> message;
    bool destructive { false };
};

struct FileRequestFilter {
    std::string name;
    // Without the dot: "png" matches "*.png".
    std::vector<std::string> extensions;
};

struct FileRequest {
    std::string title;
    // Empty: every file.
    std::vector<FileRequestFilter> filters;
};

template<typename T> using DialogTaskBox = std::unique_ptr<qel::Future<T>>;

// True only when the confirm button was chosen; closing the dialog answers with its cancel button.
DialogTaskBox<bool> dialog_task_box(ConfirmRequest request);
// The entered text.
DialogTaskBox<std::optional<std::string>> prompt_task_box(qel_core::present::DialogSpec spec);
// The first chosen item.
DialogTaskBox<std::optional<std::string>> open_file_task_box(FileRequest request);
// Every chosen item, in order; none chosen or cancelled gives an empty list.
DialogTaskBox<std::vector<std::string>> open_files_task_box(FileRequest request);

// Titled with the current locale's text of "qel_open", without filters.
FileRequest open_label();

// The local path of a chosen or dropped item: a "file://" URI (absolute path, or host "localhost" and path, percent
// escapes decoded) gives its path, any other URI none, and anything else is taken as a path already.
std::optional<std::string> file_uri_to_path(std::string_view text);

} // namespace qel_pieces
