// Dialogs with asynchronous answers: a task awaits `present_dialog(spec)`; the dialog is registered under an id and
// shown by the tree (or, in scripted mode, only recorded for automation), and the await completes with the answer
// that the toolkit or the harness reports. Interface thread only; never shows anything before the first poll.
#pragma once

#include "qel_base/future.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/node_id.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qel_core::present {

inline constexpr std::string_view mode_change_refused
    = "answer pending dialogs with respond before changing dialog_mode";

enum class ButtonRole : uint8_t {
    Default = 0,
    Cancel = 1,
    Destructive = 2,
};

struct DialogButton {
    std::string label;
    ButtonRole role { ButtonRole::Default };
    friend bool operator==(const DialogButton&, const DialogButton&) = default;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
    friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

namespace dialog {
struct Alert {
    std::string title;
    std::vector<DialogButton> buttons;
    std::optional<std::string> message;
    uint8_t options { 0 };
    friend bool operator==(const Alert&, const Alert&) = default;
};
struct Prompt {
    std::string title;
    std::optional<std::string> message;
    std::string placeholder;
    std::string initial_text;
    std::string accept_label;
    std::string cancel_label;
    friend bool operator==(const Prompt&, const Prompt&) = default;
};
struct OpenFile {
    std::string title;
    std::vector<FileFilter> filters;
    uint8_t allow_multiple { 0 };
    friend bool operator==(const OpenFile&, const OpenFile&) = default;
};
struct SelectFolder {
    std::string title;
    friend bool operator==(const SelectFolder&, const SelectFolder&) = default;
};
struct SaveFile {
    std::string title;
    std::string initial_name;
    std::string further;
    std::vector<FileFilter> filters;
    friend bool operator==(const SaveFile&, const SaveFile&) = default;
};
} // namespace dialog
using DialogSpec
    = std::variant<dialog::Alert, dialog::Prompt, dialog::OpenFile, dialog::SelectFolder, dialog::SaveFile>;

namespace answer {
struct ButtonChosen {
    uint64_t index { 0 };
    friend bool operator==(const ButtonChosen&, const ButtonChosen&) = default;
};
struct TextEntered {
    std::string text;
    friend bool operator==(const TextEntered&, const TextEntered&) = default;
};
struct FilesChosen {
    std::vector<std::string> paths;
    friend bool operator==(const FilesChosen&, const FilesChosen&) = default;
};
struct Dismissed {
    friend bool operator==(const Dismissed&, const Dismissed&) = default;
};
} // namespace answer
using DialogAnswer = std::variant<answer::ButtonChosen, answer::TextEntered, answer::FilesChosen, answer::Dismissed>;

// The answer as the toolkit reports it in a dialog-result event: a plain answer (kind 255 dismissed, any other kind
// the index of the chosen button), a text, or a list of paths.
DialogAnswer from_native_answer(tree::DialogAnswer native);
tree::DialogAnswer to_native_answer(const DialogAnswer& answer);

// Shared by the awaiting future and the pending entry.
struct AnswerSlot {
    std::optional<DialogAnswer> answer;
    std::optional<qel::Waker> waker;
};

struct PendingDialog {
    DialogSpec spec;
    std::shared_ptr<AnswerSlot> slot;
    bool shown_natively { false };
};

// Awaiting it yields the answer. Dropped before the answer, it dismisses its dialog and resolves its entry, so the
// dialog does not stay pending (and block mode changes) with nobody left to read the answer.
class PresentDialog final : public qel::Future<DialogAnswer> {
public:
    PresentDialog(DialogSpec spec, uint64_t id);
    PresentDialog(PresentDialog&& other) noexcept;
    PresentDialog& operator=(PresentDialog&&) = delete;
    ~PresentDialog() override;

    qel::Poll<DialogAnswer> poll(qel::Context& cx) override;
    uint64_t id() const { return m_id; }

private:
    std::optional<DialogSpec> m_spec;
    std::shared_ptr<AnswerSlot> m_slot;
    uint64_t m_id { 0 };
    bool m_presented { false };
    bool m_done { false };
};

PresentDialog present_dialog(DialogSpec spec);
void respond_dialog(uint64_t id, DialogAnswer answer);
bool respond_dialog_scripted(uint64_t id, DialogAnswer answer);
// The oldest dialog still waiting, with a copy of its spec.
std::optional<std::pair<uint64_t, DialogSpec>> pending_dialog();
// True when scripted; decided from QEL_TEST_DIALOGS on first use.
bool dialog_mode();
[[nodiscard]] std::expected<void, std::string> set_dialog_mode(bool scripted);

} // namespace qel_core::present

namespace qel_core::tree {

// What the tree presents for a dialog id.
struct AlertSpec {
    present::DialogSpec spec;
};

} // namespace qel_core::tree
