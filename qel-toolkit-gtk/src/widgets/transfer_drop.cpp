/*
 * Lets a widget accept drops by copy and reads the dropped data asynchronously under a time limit.
 * The handlers are asked during hover and again at the drop; an accepted drop starts a DropRead,
 * which gathers the stream in chunks and ends in finish with a payload or nothing, and that
 * outcome decides the action reported to GDK. For tree nodes the handlers are built from a
 * DropSpec, whose hover sees the payload in the per-thread local slot, or else the wanted types
 * with empty bytes.
 */
#include "qel_toolkit_gtk/transfer_drop.hpp"

#include "qel_base/panic.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <algorithm>
#include <memory>

namespace qel_toolkit_gtk {

using qel_spec::TransferPayload;

namespace {

// One drop's read: the stream (once GDK has one), what was read so far, and the race against the time limit. Held by
// each pending callback; `finish` runs the completion once and cancels whatever is still pending.
struct DropRead : std::enable_shared_from_this<DropRead> {
    GObjectPtr<GCancellable> cancellable { GObjectPtr<GCancellable>::adopt(g_cancellable_new()) };
    GObjectPtr<GInputStream> stream;
    std::string mime_type;
    std::vector<uint8_t> bytes;
    guint timer { 0 };
    bool finished { false };
    DropReadDone done;

    void start_timer(std::chrono::milliseconds limit)
    {
        // The timer owns this reference, and the destroy notify below frees it both when the timer
        // fires and when it is removed early. shared_from_this requires that the object is already
        // held by a shared_ptr.
        auto* hold = new std::shared_ptr<DropRead>(shared_from_this());
        timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, guint(limit.count()),
            [](gpointer data) -> gboolean {
                qel_process::ffi_guard([&] {
                    auto& read = *static_cast<std::shared_ptr<DropRead>*>(data);
                    // The source ends through its return value, so the id is cleared first and
                    // finish does not remove it a second time.
                    read->timer = 0;
                    read->finish(std::nullopt);
                });
                return G_SOURCE_REMOVE;
            },
            hold, [](gpointer data) { delete static_cast<std::shared_ptr<DropRead>*>(data); });
    }

    void finish(std::optional<TransferPayload> payload)
    {
        // The time limit, an error and the end of the stream can each get here; the first one wins
        // and later calls do nothing.
        if (finished)
            return;
        finished = true;
        if (timer) {
            // Removing the source frees the timer's reference to this object. The callback that
            // called finish holds another, so the object survives the rest of the function.
            g_source_remove(std::exchange(timer, 0));
        }
        g_cancellable_cancel(cancellable.get());
        bytes.clear();
        if (done)
            std::exchange(done, nullptr)(std::move(payload));
    }

    void read_next()
    {
        // GIO calls back once for each read, also after a cancel, so the callback itself frees
        // this reference. It keeps the object alive between chunks.
        auto* hold = new std::shared_ptr<DropRead>(shared_from_this());
        g_input_stream_read_bytes_async(
            stream.get(), drop_read_chunk, G_PRIORITY_DEFAULT, cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<DropRead>> read(static_cast<std::shared_ptr<DropRead>*>(data));
                qel_process::ffi_guard([&] { (*read)->chunk_read(G_INPUT_STREAM(source), result); });
            },
            hold);
    }

    void chunk_read(GInputStream* source, GAsyncResult* result)
    {
        GError* error = nullptr;
        // The result is collected even when the read is already over, since otherwise a chunk or
        // an error that still arrives would leak.
        GBytes* chunk = g_input_stream_read_bytes_finish(source, result, &error);
        if (finished) {
            if (chunk)
                g_bytes_unref(chunk);
            g_clear_error(&error);
            return;
        }
        if (!chunk) {
            g_clear_error(&error);
            finish(std::nullopt);
            return;
        }
        gsize size = 0;
        auto* data = static_cast<const uint8_t*>(g_bytes_get_data(chunk, &size));
        // An empty chunk marks the end of the stream, so the collected bytes are complete.
        if (size == 0) {
            g_bytes_unref(chunk);
            finish(payload_of_bytes());
            return;
        }
        // Exactly the maximum is still accepted; one byte more gives up the whole read, and no
        // shortened payload is delivered.
        if (bytes.size() + size > qel_spec::transfer_max_encoded_size) {
            g_bytes_unref(chunk);
            finish(std::nullopt);
            return;
        }
        // data points into the chunk, so the bytes are copied before the chunk is released.
        bytes.insert(bytes.end(), data, data + size);
        g_bytes_unref(chunk);
        read_next();
    }

    // The toolkit's own type is decoded and can fail; any other type becomes one item with one
    // representation, even if the stream was empty. That second path moves the bytes out, so this
    // is called once, at the end of the stream.
    std::optional<TransferPayload> payload_of_bytes()
    {
        if (mime_type == qel_spec::transfer_mime_type)
            return qel_spec::decode_transfer_payload(bytes);
        qel_spec::Representation representation { mime_type, qel_spec::make_shared_bytes(std::move(bytes)) };
        return TransferPayload { qel_spec::TransferItem { { std::move(representation) } } };
    }
};

qel_spec::DropInfo drop_info_of(GdkDrop* drop, double x, double y)
{
    qel_spec::DropInfo info;
    gsize count = 0;
    const char* const* types = gdk_content_formats_get_mime_types(gdk_drop_get_formats(drop), &count);
    for (gsize i = 0; i < count; ++i)
        info.mime_types.emplace_back(types[i]);
    if (gdk_drop_get_actions(drop) & GDK_ACTION_COPY)
        info.allowed_operations.push_back(qel_spec::drop_operation_copy);
    info.x = x;
    info.y = y;
    // GDK knows the drag behind a drop only when it began in this same application.
    info.from_this_application = gdk_drop_get_drag(drop) != nullptr;
    return info;
}

// Only copying is ever offered or accepted.
GdkDragAction hover_action(const DropTargetSpec& spec, GdkDrop* drop, double x, double y)
{
    return qel_spec::drop_accept_operation(spec.handlers, drop_info_of(drop, x, y)) == qel_spec::drop_operation_copy
        ? GDK_ACTION_COPY
        : GdkDragAction(0);
}

void start_drop_task(const std::shared_ptr<const DropTargetSpec>& spec, GdkDrop* drop, qel_spec::DropInfo info)
{
    // The timer runs on the default main context. Starting on the thread that owns it keeps the
    // timer and the read callbacks on one thread, so finished and bytes need no lock.
    if (!g_main_context_is_owner(g_main_context_default()))
        qel::panic("a drop is read on the thread that owns the main context");
    auto read = std::make_shared<DropRead>();
    auto held_drop = GObjectPtr<GdkDrop>::ref(drop);
    // Runs once through finish. GDK waits for gdk_drop_finish after an accepted drop, so a
    // timeout, an error or a refusal by the handler reports action 0, and only a delivered payload
    // reports a copy. The captured reference keeps the drop alive until then.
    read->done = [spec, held_drop, info](std::optional<TransferPayload> payload) {
        GdkDragAction action = GdkDragAction(0);
        if (payload && qel_spec::deliver_drop(spec->handlers, info, std::move(*payload)))
            action = GDK_ACTION_COPY;
        gdk_drop_finish(held_drop.get(), action);
    };
    read->start_timer(drop_read_limit);
    std::vector<const char*> types { qel_spec::transfer_mime_type.data() };
    for (const std::string& type : spec->accepted_types)
        types.push_back(type.c_str());
    // This call takes no count, so the list must end in null. The first entry is passed by data()
    // alone, so its characters must end in a null as well.
    types.push_back(nullptr);
    auto* hold = new std::shared_ptr<DropRead>(read);
    gdk_drop_read_async(
        drop, types.data(), G_PRIORITY_DEFAULT, read->cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<DropRead>> held(static_cast<std::shared_ptr<DropRead>*>(data));
            qel_process::ffi_guard([&] {
                DropRead& r = **held;
                const char* chosen = nullptr;
                GError* error = nullptr;
                GObjectPtr<GInputStream> stream
                    = take_object(gdk_drop_read_finish(GDK_DROP(source), result, &chosen, &error));
                g_clear_error(&error);
                // The time limit came first and the drop is already finished; a stream that
                // arrived late is just released.
                if (r.finished)
                    return;
                if (!stream) {
                    r.finish(std::nullopt);
                    return;
                }
                r.stream = std::move(stream);
                r.mime_type = chosen ? chosen : "";
                r.read_next();
            });
        },
        hold);
}

} // namespace

// Reads a stream that is already open, with the same limits as a drop. done is called later from
// the main loop, not from within this call, with nullopt on a timeout, an error or too much data.
void read_drop_stream(GInputStream* stream, std::string mime_type, std::chrono::milliseconds limit, DropReadDone done)
{
    auto read = std::make_shared<DropRead>();
    read->stream = GObjectPtr<GInputStream>::ref(stream);
    read->mime_type = std::move(mime_type);
    read->done = std::move(done);
    read->start_timer(limit);
    read->read_next();
}

void transfer_drop_target_attach(GtkWidget* widget, DropTargetSpec spec)
{
    std::vector<const char*> types;
    for (const std::string& type : spec.accepted_types)
        types.push_back(type.c_str());
    types.push_back(qel_spec::transfer_mime_type.data());
    // types points into the strings of spec, so the formats are built before spec is moved below.
    // This call takes a count, so the list has no closing null.
    GdkContentFormats* formats = gdk_content_formats_new(types.data(), guint(types.size()));
    // The target takes over the formats, and the widget takes over the target at the end, so
    // neither is released here.
    GtkDropTargetAsync* target = gtk_drop_target_async_new(formats, GDK_ACTION_COPY);
    // One immutable copy serves the hover and drop handlers, and also a read that outlives the
    // widget.
    auto shared = std::make_shared<const DropTargetSpec>(std::move(spec));
    auto hover = [shared](GtkDropTargetAsync*, GdkDrop* drop, double x, double y) {
        return hover_action(*shared, drop, x, y);
    };
    connect_signal<GdkDragAction(GtkDropTargetAsync*, GdkDrop*, double, double)>(
        target, "drag-enter", GdkDragAction(0), hover);
    connect_signal<GdkDragAction(GtkDropTargetAsync*, GdkDrop*, double, double)>(
        target, "drag-motion", GdkDragAction(0), hover);
    connect_signal<gboolean(GtkDropTargetAsync*, GdkDrop*, double, double)>(
        target, "drop", gboolean(FALSE), [shared](GtkDropTargetAsync*, GdkDrop* drop, double x, double y) {
            qel_spec::DropInfo info = drop_info_of(drop, x, y);
            // The hover answer is not kept; the handlers are asked again with the position of the
            // drop itself. On FALSE no read starts, while TRUE commits start_drop_task to
            // finishing the drop.
            if (qel_spec::drop_accept_operation(shared->handlers, info) != qel_spec::drop_operation_copy)
                return gboolean(FALSE);
            start_drop_task(shared, drop, std::move(info));
            return gboolean(TRUE);
        });
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(target));
}

namespace {

std::optional<TransferPayload>& local_drag_slot()
{
    static thread_local std::optional<TransferPayload> transfer;
    return transfer;
}

// What a node is shown of a drag before anything is read.
TransferPayload hover_transfer(const qel_spec::DropInfo& info, const std::vector<std::string>& accepted)
{
    if (info.from_this_application) {
        // The drag's real content is at hand only if it was put in the slot; otherwise the types
        // offered are used, as for a drag from elsewhere.
        if (const TransferPayload* local = local_drag_transfer())
            return *local;
    }
    qel_spec::TransferItem item;
    for (const std::string& type : info.mime_types) {
        // Types keep the order of the offer and appear once. If text/plain, image/png and
        // text/plain are offered and only text/plain is accepted, the item holds a single
        // text/plain with empty bytes.
        bool wanted = std::find(accepted.begin(), accepted.end(), type) != accepted.end();
        bool seen = std::any_of(item.representations.begin(), item.representations.end(),
            [&](const qel_spec::Representation& r) { return r.mime_type == type; });
        if (wanted && !seen)
            item.representations.push_back({ type, qel_spec::make_shared_bytes({}) });
    }
    if (item.representations.empty())
        return {};
    return { std::move(item) };
}

} // namespace

const TransferPayload* local_drag_transfer()
{
    const std::optional<TransferPayload>& slot = local_drag_slot();
    // The pointer leads into the slot and is valid only until the next set_local_drag_transfer on
    // this thread.
    return slot ? &*slot : nullptr;
}

void set_local_drag_transfer(std::optional<TransferPayload> transfer)
{
    local_drag_slot() = std::move(transfer);
}

DropTargetSpec node_drop_target_spec(std::shared_ptr<qel_core::tree::DropSpec> spec)
{
    DropTargetSpec target;
    target.accepted_types = spec->accepted_types;
    target.handlers.accept = [spec](const qel_spec::DropInfo& info) -> uint8_t {
        // Without a hover function the answer is that no operation is allowed. Any action other
        // than NoDrop counts as a copy.
        if (!spec->hover)
            return qel_spec::drop_operation_none;
        qel_core::tree::DropAction action = spec->hover(hover_transfer(info, spec->accepted_types));
        return action == qel_core::tree::DropAction::NoDrop ? qel_spec::drop_operation_none
                                                            : qel_spec::drop_operation_copy;
    };
    target.handlers.drop = [spec](TransferPayload payload, double, double, bool, uint8_t) {
        // A missing drop function counts as a refusal. The position, the origin and the operation
        // are not passed on to the node.
        return spec->drop && spec->drop(std::move(payload));
    };
    return target;
}

std::optional<TransferPayload> node_transfer(const NodeTransferProvider& provider)
{
    if (!provider)
        return std::nullopt;
    qel_core::tree::EventData data = provider();
    // The payload belongs to data, so it is copied on return. No provider, no data or data of
    // another type gives nullopt.
    const auto* payload = data ? data->downcast<TransferPayload>() : nullptr;
    if (!payload)
        return std::nullopt;
    return *payload;
}

} // namespace qel_toolkit_gtk
