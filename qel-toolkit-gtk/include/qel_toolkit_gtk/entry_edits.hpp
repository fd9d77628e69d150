// The user's changes to a text entry as they are reported: typing over a selection, which GTK enters as two edits (the
// selection taken out, then the key's text put in) and reports as two changes, is reported once, with the text it ends
// up with. Only reports; never writes the entry's text.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel_toolkit_gtk {

class EntryEdits : public std::enable_shared_from_this<EntryEdits> {
public:
    using Report = std::function<void(std::string)>;
    using Writing = std::function<bool()>;

    // `text` is the entry's text now, before any change is seen.
    static std::shared_ptr<EntryEdits> create(std::string_view text, Report report);
    // Follows the editable's "changed"; `writing` tells a change of the framework's own, which is never reported.
    static std::shared_ptr<EntryEdits> connect(GtkEditable* editable, Writing writing, Report report);

    // The entry's text after a change. A change that only shortens the text is held until the current emission is
    // over, and dropped if a change that adds text follows in it.
    void changed(std::string text, bool by_framework);
    // Reports a held change at once: before a submit, or before the focus leaves, so that the text is settled by then.
    void report_held();

private:
    EntryEdits(size_t length, Report report);

    Report m_report;
    // The text's length at the last change, the framework's own writes included.
    size_t m_length { 0 };
    std::optional<std::string> m_held;
};

} // namespace qel_toolkit_gtk
