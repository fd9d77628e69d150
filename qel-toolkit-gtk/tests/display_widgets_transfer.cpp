// Drags and drops between node widgets: reading what a drop delivers (the transfer format decoded whole, other types as
// one representation, nothing for malformed or late data), and a node dragged onto another with the real pointer.
#include "display_fixture.hpp"

#include "qel_core/tree/drop_spec.hpp"
#include "qel_toolkit_gtk/transfer_drop.hpp"

#include <gtest/gtest.h>

#include "display_pointer.hpp"

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_spec::TransferItem;
using qel_spec::TransferPayload;

// A stream whose data never comes: each read waits until it is cancelled.
struct StalledStream {
    // The parent instance has to be the first member, so that a pointer to this struct is also a
    // valid GInputStream pointer; the class struct below follows the same rule.
    GInputStream parent;
};
struct StalledStreamClass {
    GInputStreamClass parent_class;
};
// The macro defines stalled_stream_get_type(), which the late-read test passes to g_object_new,
// and declares the init and class_init functions that are defined further down under these exact
// names.
G_DEFINE_TYPE(StalledStream, stalled_stream, G_TYPE_INPUT_STREAM)

gssize stalled_stream_read(GInputStream*, void*, gsize, GCancellable* cancellable, GError** error)
{
    // Blocks its thread, looking at the cancellable every millisecond. GIO treats a null
    // cancellable as never cancelled, so a read started without one would not return.
    while (!g_cancellable_is_cancelled(cancellable))
        g_usleep(1000);
    // A read_fn that returns -1 must also set the error; the cancelled code is what GIO callers
    // expect after a cancellation.
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
    return -1;
}

void stalled_stream_class_init(StalledStreamClass* klass)
{
    // Only the synchronous read is overridden. The base class builds its default asynchronous read
    // on read_fn and runs it in a worker thread, so the wait above need not hold up the main loop.
    G_INPUT_STREAM_CLASS(klass)->read_fn = stalled_stream_read;
}

void stalled_stream_init(StalledStream*)
{ }

// Two items of different shape: the first has two representations, the second has one. The tests
// index into this order, so [0] at 1 is "7" and [1] at 0 is "second".
TransferPayload transfer_sample()
{
    auto rep = [](const char* type, std::string text) {
        return qel_spec::Representation { type, qel_spec::make_shared_bytes({ text.begin(), text.end() }) };
    };
    return { TransferItem { { rep("text/plain", "first"), rep("application/x-qel-row", "7") } },
        TransferItem { { rep("text/plain", "second") } } };
}

// An empty payload is a legitimate outcome, so calls is what tells "not answered yet" from
// "answered with nothing", and it also exposes a callback that runs twice.
struct TransferReadResult {
    int calls { 0 };
    std::optional<TransferPayload> payload;
};

// Serves the bytes from a memory stream, starts the read and spins until the callback has run. On
// a timeout the expectation fails but the result is still returned, with calls at 0 and no
// payload.
std::shared_ptr<TransferReadResult> transfer_read(
    std::vector<uint8_t> bytes, std::string type, std::chrono::milliseconds limit = qel_toolkit_gtk::drop_read_limit)
{
    auto result = std::make_shared<TransferReadResult>();
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    // The callback holds the result by shared pointer, so a completion arriving after this
    // function has returned still writes to live memory.
    qel_toolkit_gtk::read_drop_stream(stream, std::move(type), limit, [result](std::optional<TransferPayload> payload) {
        ++result->calls;
        result->payload = std::move(payload);
    });
    // These references are dropped while the read may still be running. The memory stream keeps
    // its own reference to the bytes, and the reader has to keep one to the stream.
    g_object_unref(stream);
    g_bytes_unref(data);
    EXPECT_TRUE(spin_until([&] { return result->calls > 0; }));
    return result;
}

std::string transfer_text(const TransferItem& item, size_t at)
{
    const auto& data = *item.representations.at(at).data;
    return std::string(data.begin(), data.end());
}

TEST(GtkTransferDrop, ReadsDecodeWholeTransfersAndWrapOtherTypes)
{
    run_app("transfer-read", [](App&) {
        // Copied into a vector of its own, because a byte is appended to it below to make the
        // malformed case.
        std::vector<uint8_t> encoded = *qel_spec::encode_transfer_payload(transfer_sample());
        // More than one chunk of 64 KiB: the reader goes on until the stream ends.
        std::vector<uint8_t> big(3 * qel_toolkit_gtk::drop_read_chunk + 17, 'x');

        auto decoded = transfer_read(encoded, std::string(qel_spec::transfer_mime_type));
        ASSERT_TRUE(decoded->payload);
        ASSERT_EQ(decoded->payload->size(), 2u);
        EXPECT_EQ(transfer_text((*decoded->payload)[0], 1), "7");
        EXPECT_EQ(transfer_text((*decoded->payload)[1], 0), "second");

        // The size is 3 * 65536 + 17 = 196625 bytes, so the data does not end on a chunk boundary;
        // a reader that dropped the short tail would fail the size check.
        auto plain = transfer_read(big, "text/plain");
        ASSERT_TRUE(plain->payload);
        ASSERT_EQ(plain->payload->size(), 1u);
        EXPECT_EQ((*plain->payload)[0].representations.at(0).mime_type, "text/plain");
        EXPECT_EQ((*plain->payload)[0].representations.at(0).data->size(), big.size());

        encoded.push_back(0); // one byte after the last item spoils the whole payload
        auto spoiled = transfer_read(encoded, std::string(qel_spec::transfer_mime_type));
        EXPECT_FALSE(spoiled->payload);
        // Lets callbacks that are already queued run first, so that a second report would show up
        // in the count.
        drain_idle();
        EXPECT_EQ(spoiled->calls, 1);
    });
}

TEST(GtkTransferDrop, AReadThatOutlastsItsLimitEndsEmptyOnce)
{
    run_app("transfer-late", [](App&) {
        auto result = std::make_shared<TransferReadResult>();
        GInputStream* stream = G_INPUT_STREAM(g_object_new(stalled_stream_get_type(), nullptr));
        // Taken before the read starts, so the measured time cannot come out shorter than the
        // limit because of a late start.
        auto started = std::chrono::steady_clock::now();
        qel_toolkit_gtk::read_drop_stream(
            stream, "text/plain", std::chrono::milliseconds(80), [result](std::optional<TransferPayload> payload) {
                ++result->calls;
                result->payload = std::move(payload);
            });
        g_object_unref(stream);
        ASSERT_TRUE(spin_until([&] { return result->calls > 0; }));
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(80));
        EXPECT_FALSE(result->payload);
        // The cancelled read's own completion changes nothing.
        spin_for(100);
        EXPECT_EQ(result->calls, 1);
        // Pins the default that transfer_read uses when no limit is passed.
        EXPECT_EQ(qel_toolkit_gtk::drop_read_limit, std::chrono::seconds(30));
    });
}

} // namespace

namespace {

// Records what the target node was shown and given. The hover callback reads answer afresh on each
// call, so a test can change it between drags without building a new spec.
struct TransferNodeDrops {
    std::vector<TransferPayload> hovered;
    std::vector<TransferPayload> dropped;
    qel_core::tree::DropAction answer { qel_core::tree::DropAction::Move };
};

// Adds a 150 by 150 card at the given x and y = 20. With x = 20 and x = 220 the cards span 20 to
// 170 and 220 to 370, leaving a gap of 50 inside the 400 wide root.
NodeId transfer_card(App& app, int x)
{
    qel_core::tree::ContainerProps props;
    props.style = qel_core::tree::SurfaceStyle::Card; // so the screenshot shows where it is
    NodeId node = build("qel.container", qel::ErasedRef::of(props));
    attach(app.root(), node);
    relayout();
    GtkWidget* widget = app.widget(node);
    GtkWidget* parent = gtk_widget_get_parent(widget);
    qel_fixed_set_child_size(parent, widget, 150, 150);
    qel_fixed_move(parent, widget, x, 20);
    return node;
}

// Builds a target that accepts only text/plain and logs to the shared record. Both callbacks own a
// share of it, so it lives as long as the spec does.
std::shared_ptr<qel_core::tree::DropSpec> transfer_node_spec(std::shared_ptr<TransferNodeDrops> seen)
{
    auto spec = std::make_shared<qel_core::tree::DropSpec>();
    spec->accepted_types = { "text/plain" };
    spec->hover = [seen](const TransferPayload& payload) {
        seen->hovered.push_back(payload);
        return seen->answer;
    };
    spec->drop = [seen](TransferPayload payload) {
        seen->dropped.push_back(std::move(payload));
        return true;
    };
    return spec;
}

} // namespace

TEST(GtkTransferDrop, ANodeDraggedOntoAnotherWithThePointerHandsItTheWholeTransfer)
{
    run_app("transfer-drag", [](App& app) {
        with_tree([&](NativeTree& t) { t.set_root_size(app.root(), 400, 260); });
        NodeId source = transfer_card(app, 20);
        NodeId target = transfer_card(app, 220);
        // Counts provider calls: one drag may hover many times, yet the source must be asked for
        // its data just once.
        auto provided = std::make_shared<int>(0);
        qel::SharedFn<qel_core::tree::EventData()> provider = [provided] {
            ++*provided;
            return std::make_shared<qel::ErasedBox>(qel::ErasedBox::of(transfer_sample()));
        };
        auto seen = std::make_shared<TransferNodeDrops>();
        with_tree([&](NativeTree& t) {
            t.set_drag_source(source, provider);
            t.set_drop_target(target, transfer_node_spec(seen));
        });
        // Pointer positions are given relative to the widgets, so the drag waits until the target
        // has really been allocated its size.
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(app.widget(target)) == 150; }));

        ASSERT_TRUE(drag_pointer_between(
            app, app.widget(source), 40, 40, app.widget(target), 60, 60, [&] { return !seen->hovered.empty(); }));
        ASSERT_TRUE(spin_until([&] { return !seen->dropped.empty(); }, 10))
            << "provided " << *provided << ", hovered " << seen->hovered.size();
        EXPECT_EQ(*provided, 1);
        // While it hovered the node judged the transfer the drag carries; the drop hands it over whole.
        ASSERT_FALSE(seen->hovered.empty());
        ASSERT_EQ(seen->hovered.front().size(), 2u);
        EXPECT_EQ(transfer_text(seen->hovered.front()[0], 1), "7");
        ASSERT_EQ(seen->dropped.size(), 1u);
        ASSERT_EQ(seen->dropped[0].size(), 2u);
        EXPECT_EQ(transfer_text(seen->dropped[0][0], 0), "first");
        EXPECT_EQ(seen->dropped[0][0].representations[1].mime_type, "application/x-qel-row");
        EXPECT_EQ(transfer_text(seen->dropped[0][1], 0), "second");
        EXPECT_EQ(qel_toolkit_gtk::local_drag_transfer(), nullptr); // forgotten once the drag ended
        if (const char* dir = std::getenv("QEL_SCREENSHOT_DIR"))
            (void)std::system((std::string("import -window root ") + dir + "/transfer-drag.png").c_str());

        // A node that refuses what hovers gets no drop.
        seen->answer = qel_core::tree::DropAction::NoDrop;
        // The hover log still holds the first drag's entries, so the second drag is recognised by
        // growth beyond this count, not by the log being non-empty.
        size_t hovers = seen->hovered.size();
        ASSERT_TRUE(drag_pointer_between(app, app.widget(source), 40, 40, app.widget(target), 60, 60,
            [&] { return seen->hovered.size() > hovers; }));
        drain_idle();
        // A drop that must not happen cannot be waited for, so the test allows it a fixed time and
        // then checks that the count is still the 1 from the first drag.
        spin_for(300);
        EXPECT_GT(seen->hovered.size(), hovers);
        EXPECT_EQ(seen->dropped.size(), 1u);
    });
}

// Calls the handlers of the adapted spec directly, with no window or pointer, so each answer can
// be checked against the exact types offered.
TEST(GtkTransferDrop, ANodeJudgesWhatHoversByTypeUntilItIsRead)
{
    auto seen = std::make_shared<TransferNodeDrops>();
    qel_toolkit_gtk::DropTargetSpec target = qel_toolkit_gtk::node_drop_target_spec(transfer_node_spec(seen));
    auto info = [](std::vector<std::string> types, bool local) {
        qel_spec::DropInfo drop;
        drop.mime_types = std::move(types);
        drop.allowed_operations = { qel_spec::drop_operation_copy };
        drop.from_this_application = local;
        return drop;
    };
    // Another application's drag: the accepted types it offers, once each, with their data still unknown.
    EXPECT_EQ(target.handlers.accept(info({ "text/uri-list", "text/plain", "text/plain" }, false)),
        qel_spec::drop_operation_copy);
    // Three offered types shrink to one representation: text/uri-list is not accepted by the node,
    // and the repeated text/plain counts once.
    ASSERT_EQ(seen->hovered.back().size(), 1u);
    ASSERT_EQ(seen->hovered.back()[0].representations.size(), 1u);
    EXPECT_EQ(seen->hovered.back()[0].representations[0].mime_type, "text/plain");
    EXPECT_TRUE(seen->hovered.back()[0].representations[0].data->empty());
    target.handlers.accept(info({ "image/png" }, false));
    // The node is asked even when no offered type suits it; the newest entry is then an empty
    // payload, not the one-item payload from the call before.
    EXPECT_TRUE(seen->hovered.back().empty());
    // This application's drag: the transfer it carries.
    qel_toolkit_gtk::set_local_drag_transfer(transfer_sample());
    // The only type offered here is the transfer format, which is not in accepted_types, yet the
    // node sees both items because they come from the stored local transfer. That store outlives
    // the call, so it is cleared right after.
    target.handlers.accept(info({ std::string(qel_spec::transfer_mime_type) }, true));
    qel_toolkit_gtk::set_local_drag_transfer(std::nullopt);
    EXPECT_EQ(seen->hovered.back().size(), 2u);
    // Any action the node answers is copying; none refuses; the drop reaches the node with what was read.
    seen->answer = qel_core::tree::DropAction::NoDrop;
    EXPECT_EQ(target.handlers.accept(info({ "text/plain" }, false)), qel_spec::drop_operation_none);
    // The answer is still NoDrop here: the drop handler passes the payload on without asking hover
    // again, and returns the true that the node's drop callback gave.
    EXPECT_TRUE(target.handlers.drop(transfer_sample(), 0, 0, false, qel_spec::drop_operation_copy));
    ASSERT_EQ(seen->dropped.size(), 1u);
    EXPECT_EQ(transfer_text(seen->dropped[0][1], 0), "second");
}
