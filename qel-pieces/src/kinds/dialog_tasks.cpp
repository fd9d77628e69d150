/*
 * Turns native dialogs into futures. A DialogTask holds a spec until its first poll, presents it
 * then, hands later polls to the presentation and finally converts the answer into the caller's
 * type. The box functions pair a spec with a conversion, and an answer of another kind becomes
 * false, no value or an empty list. The remaining helpers prepare filters and labels and turn file
 * URIs into paths.
 */
#include "qel_pieces/kinds/dialog_tasks.hpp"

#include "qel_base/panic.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_spec/transfer.hpp"

#include <functional>
#include <span>

namespace qel_pieces {

namespace present = qel_core::present;

namespace {

inline constexpr std::string_view polled_after_end = "qel dialog task: polled after it finished";

// State 0: not started (holds the spec); 3: waiting for the answer (holds the presentation); 1: finished; 2: failed
// during a poll. A finished or failed task must not be polled again.
template<typename T> class DialogTask final : public qel::Future<T> {
public:
    using Convert = T (*)(present::DialogAnswer);

    DialogTask(present::DialogSpec spec, Convert convert)
        : m_spec(std::move(spec))
        , m_convert(convert)
    { }

    qel::Poll<T> poll(qel::Context& cx) override
    {
        if (m_state == 1 || m_state == 2)
            qel::panic(std::string(polled_after_end));
        // Marks the task failed if an exception leaves the poll, since the spec or the answer may
        // already have been moved out by then. Each normal return must set done first, or the next
        // poll would panic.
        struct FailOnUnwind {
            uint8_t& state;
            bool done { false };
            ~FailOnUnwind()
            {
                if (!done)
                    state = 2;
            }
        } guard { m_state };
        // The dialog is presented here, not in the constructor, so a task that is never polled
        // shows nothing. The spec is spent by this and dropped, and the later polls in state 3
        // skip the block.
        if (m_state == 0) {
            m_presentation.emplace(present::present_dialog(std::move(*m_spec)));
            m_spec.reset();
        }
        qel::Poll<present::DialogAnswer> polled = m_presentation->poll(cx);
        if (polled.is_pending()) {
            m_state = 3;
            guard.done = true;
            return qel::pending;
        }
        present::DialogAnswer answer = polled.take();
        // The presentation is released before the conversion runs; the answer has already been
        // taken out of it.
        m_presentation.reset();
        T result = m_convert(std::move(answer));
        m_state = 1;
        guard.done = true;
        return result;
    }

    uint8_t state() const { return m_state; }

private:
    std::optional<present::DialogSpec> m_spec;
    std::optional<present::PresentDialog> m_presentation;
    Convert m_convert;
    // Goes from 0 to 3 and then to 1, or straight from 0 to 1 if the first poll already has the
    // answer.
    uint8_t m_state { 0 };
};

// Turns extensions into patterns: "png" becomes "*.png". Extensions are expected without a dot, as
// ".png" would give "*..png".
std::vector<present::FileFilter> native_filters(const std::vector<FileRequestFilter>& filters)
{
    std::vector<present::FileFilter> out;
    for (const FileRequestFilter& filter : filters) {
        present::FileFilter native { filter.name, {} };
        for (const std::string& extension : filter.extensions)
            native.patterns.push_back("*." + extension);
        out.push_back(std::move(native));
    }
    return out;
}

present::DialogSpec open_file_spec(FileRequest request, bool multiple)
{
    return present::dialog::OpenFile { std::move(request.title), native_filters(request.filters),
        uint8_t(multiple ? 1 : 0) };
}

} // namespace

DialogTaskBox<bool> dialog_task_box(ConfirmRequest request)
{
    present::dialog::Alert alert;
    alert.title = std::move(request.title);
    // The order matters: cancel is button 0 and confirm is button 1, and the conversion below
    // tests for index 1.
    alert.buttons = { { std::move(request.cancel_label), present::ButtonRole::Cancel },
        { std::move(request.confirm_label),
            request.destructive ? present::ButtonRole::Destructive : present::ButtonRole::Default } };
    alert.message = std::move(request.message);
    return std::make_unique<DialogTask<bool>>(std::move(alert), [](present::DialogAnswer answer) {
        auto* chosen = std::get_if<present::answer::ButtonChosen>(&answer);
        return chosen && chosen->index == 1;
    });
}

DialogTaskBox<std::optional<std::string>> prompt_task_box(present::DialogSpec spec)
{
    return std::make_unique<DialogTask<std::optional<std::string>>>(
        std::move(spec), [](present::DialogAnswer answer) -> std::optional<std::string> {
            if (auto* entered = std::get_if<present::answer::TextEntered>(&answer))
                return std::move(entered->text);
            return std::nullopt;
        });
}

DialogTaskBox<std::optional<std::string>> open_file_task_box(FileRequest request)
{
    return std::make_unique<DialogTask<std::optional<std::string>>>(
        open_file_spec(std::move(request), false), [](present::DialogAnswer answer) -> std::optional<std::string> {
            auto* chosen = std::get_if<present::answer::FilesChosen>(&answer);
            if (!chosen || chosen->paths.empty())
                return std::nullopt;
            // The request allows a single file, so just the first path is returned.
            return std::move(chosen->paths.front());
        });
}

DialogTaskBox<std::vector<std::string>> open_files_task_box(FileRequest request)
{
    return std::make_unique<DialogTask<std::vector<std::string>>>(
        open_file_spec(std::move(request), true), [](present::DialogAnswer answer) {
            if (auto* chosen = std::get_if<present::answer::FilesChosen>(&answer))
                return std::move(chosen->paths);
            return std::vector<std::string> {};
        });
}

FileRequest open_label()
{
    return { qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_new("qel_open")), {} };
}

std::optional<std::string> file_uri_to_path(std::string_view text)
{
    constexpr std::string_view scheme = "file://";
    if (text.size() > 6 && text.starts_with(scheme)) {
        std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        std::optional<std::vector<std::string>> paths = qel_spec::file_paths_from_uri_list(bytes);
        if (!paths || paths->empty())
            return std::nullopt;
        return std::move(paths->front());
    }
    if (text.find("://") != std::string_view::npos)
        return std::nullopt;
    return std::string(text);
}

} // namespace qel_pieces
