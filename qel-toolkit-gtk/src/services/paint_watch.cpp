// A watch on a widget that reports later: the next painted frame of a widget.
#include "service_backend.hpp"

#include "../shell/dialog_windows.hpp"

#include "qel_spec/capture.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

namespace qel_toolkit_gtk::services {

using namespace qel_core::tree;

namespace {

// Object data key that ties a checkpoint to its widget, so repeated requests for the same widget
// find the same one.
constexpr const char* checkpoint_key = "qel-paint-checkpoint";
constexpr std::chrono::milliseconds dialog_settle_time { 400 };

// One checkpoint per widget, living as long as the widget.
qel_spec::PaintCheckpoint checkpoint_of(GtkWidget* widget)
{
    if (auto* existing = static_cast<qel_spec::PaintCheckpoint*>(g_object_get_data(G_OBJECT(widget), checkpoint_key)))
        return *existing;
    auto* checkpoint = new qel_spec::PaintCheckpoint(qel_spec::make_paint_checkpoint());
    // The widget owns the heap copy from here: GObject calls the deleter when the widget is
    // finalized.
    g_object_set_data_full(G_OBJECT(widget), checkpoint_key, checkpoint,
        [](gpointer data) { delete static_cast<qel_spec::PaintCheckpoint*>(data); });
    return *checkpoint;
}

} // namespace

// Picks what to watch from its arguments: the widget, else the root that holds the main content,
// else the main content itself. An empty success says that the request was taken, not that
// anything was painted: the watch is armed, will be armed by a timer, or already stood for this
// request. The paint itself is reported by the event.
std::expected<void, std::string> after_next_paint(GtkWidget* widget, GtkWidget* main_content, uint32_t request)
{
    GtkWidget* target = widget;
    if (!target && main_content) {
        GtkRoot* root = gtk_widget_get_root(main_content);
        target = root ? GTK_WIDGET(root) : main_content;
    }
    if (!target)
        return std::unexpected(std::string("no window to capture"));
    // A dialog's root is painted in its dialog, which is worth capturing only once it has been on screen a while (its
    // presentation animates): until then the watch is armed again later.
    if (std::shared_ptr<DialogWindow> dialog = find_dialog_window(target)) {
        using namespace std::chrono;
        auto shown_for = dialog->presented_at ? steady_clock::now() - *dialog->presented_at : steady_clock::duration {};
        // Without a presentation time there is nothing to measure from, so the dialog is looked at
        // again in 50 ms. Otherwise the rest of the settle time is waited out: 150 ms on screen
        // leaves 250 ms.
        if (!dialog->presented || !dialog->presented_at || shown_for < dialog_settle_time) {
            auto wait
                = dialog->presented_at ? duration_cast<milliseconds>(dialog_settle_time - shown_for) : milliseconds(50);
            // The cast cuts fractions off, so 0.4 ms left becomes 0, and a dialog that has a time
            // but is not presented can give a negative wait; both are raised to 1 ms. The timer
            // holds the widgets weakly, and a target gone by then ends the wait.
            post_timeout(uint32_t(std::max<int64_t>(1, wait.count())),
                [weak = std::make_shared<WeakObject>(target), main_content = std::make_shared<WeakObject>(main_content),
                    request] {
                    GObjectPtr<GObject> again = weak->get();
                    if (!again)
                        return;
                    GObjectPtr<GObject> content = main_content->get();
                    (void)after_next_paint(
                        GTK_WIDGET(again.get()), content ? GTK_WIDGET(content.get()) : nullptr, request);
                });
            return {};
        }
        if (dialog->window)
            target = GTK_WIDGET(dialog->window.get());
    }
    // An unrealized widget has no frame clock, hence no frame to wait for.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(target);
    if (!clock)
        return std::unexpected(std::string("no window to capture"));
    qel_spec::PaintCheckpoint checkpoint = checkpoint_of(target);
    if (!qel_spec::begin_paint_checkpoint(checkpoint, request))
        return {};
    // The watch runs once however many frames the clock paints.
    auto handler = std::make_shared<gulong>(0);
    *handler
        = connect_signal<void(GdkFrameClock*)>(clock, "after-paint", [checkpoint, request, handler](GdkFrameClock* c) {
              g_signal_handler_disconnect(c, *handler);
              // Read before marking, so that the event goes out only when this very mark turned
              // the checkpoint from unpainted to painted.
              bool was_painted = qel_spec::poll_paint_checkpoint(checkpoint);
              qel_spec::mark_painted(checkpoint, request);
              if (!was_painted && qel_spec::poll_paint_checkpoint(checkpoint))
                  toolkit_dispatch_event(no_target, event::Named { {}, "qel:painted", double(request) });
          });
    // A widget with nothing new to show would otherwise bring no frame, and the handler would keep
    // waiting.
    gtk_widget_queue_draw(target);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
    return {};
}

} // namespace qel_toolkit_gtk::services
