#include "qel_toolkit_gtk/entry_edits.hpp"

#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <utility>

namespace qel_toolkit_gtk {

EntryEdits::EntryEdits(size_t length, Report report)
    : m_report(std::move(report))
    , m_length(length)
{ }

std::shared_ptr<EntryEdits> EntryEdits::create(std::string_view text, Report report)
{
    return std::shared_ptr<EntryEdits>(new EntryEdits(text.size(), std::move(report)));
}

std::shared_ptr<EntryEdits> EntryEdits::connect(GtkEditable* editable, Writing writing, Report report)
{
    std::shared_ptr<EntryEdits> edits = create(gtk_editable_get_text(editable), std::move(report));
    connect_signal<void(GtkEditable*)>(
        editable, "changed", [edits, writing = std::move(writing)](GtkEditable* changed) {
            edits->changed(gtk_editable_get_text(changed), writing());
        });
    return edits;
}

// The text between the two edits of a key typed over a selection is never on the screen, yet answering it (a field
// that empties and fills again, a query for nothing) is work done before the frame that draws the typed character.
void EntryEdits::changed(std::string text, bool by_framework)
{
    size_t before = std::exchange(m_length, text.size());
    if (by_framework) {
        // The framework's write comes after the held edit and replaces it.
        m_held.reset();
        return;
    }
    if (text.size() < before) {
        bool posted = m_held.has_value();
        m_held = std::move(text);
        // Ahead of the next event and the next frame.
        if (!posted)
            post_idle_once([self = shared_from_this()] { self->report_held(); }, G_PRIORITY_HIGH);
        return;
    }
    m_held.reset();
    m_report(std::move(text));
}

void EntryEdits::report_held()
{
    if (auto text = std::exchange(m_held, std::nullopt))
        m_report(std::move(*text));
}

} // namespace qel_toolkit_gtk
