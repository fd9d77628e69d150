// Drops onto node widgets: reading what a drop delivers (the transfer format decoded whole, other types as one
// representation, nothing for malformed or late data).
#include "display_fixture.hpp"

#include "qel_toolkit_gtk/transfer_drop.hpp"

#include <gtest/gtest.h>


namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_spec::TransferItem;
using qel_spec::TransferPayload;

// A stream whose data never comes: each read waits until it is cancelled.
struct StalledStream {
    GInputStream parent;
};
struct StalledStreamClass {
    GInputStreamClass parent_class;
};
G_DEFINE_TYPE(StalledStream, stalled_stream, G_TYPE_INPUT_STREAM)

gssize stalled_stream_read(GInputStream*, void*, gsize, GCancellable* cancellable, GError** error)
{
    while (!g_cancellable_is_cancelled(cancellable))
        g_usleep(1000);
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
    return -1;
}

void stalled_stream_class_init(StalledStreamClass* klass)
{
    G_INPUT_STREAM_CLASS(klass)->read_fn = stalled_stream_read;
}

void stalled_stream_init(StalledStream*)
{ }

TransferPayload transfer_sample()
{
    auto rep = [](const char* type, std::string text) {
        return qel_spec::Representation { type, qel_spec::make_shared_bytes({ text.begin(), text.end() }) };
    };
    return { TransferItem { { rep("text/plain", "first"), rep("application/x-qel-row", "7") } },
        TransferItem { { rep("text/plain", "second") } } };
}

struct TransferReadResult {
    int calls { 0 };
    std::optional<TransferPayload> payload;
};

std::shared_ptr<TransferReadResult> transfer_read(
    std::vector<uint8_t> bytes, std::string type, std::chrono::milliseconds limit = qel_toolkit_gtk::drop_read_limit)
{
    auto result = std::make_shared<TransferReadResult>();
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    qel_toolkit_gtk::read_drop_stream(stream, std::move(type), limit, [result](std::optional<TransferPayload> payload) {
        ++result->calls;
        result->payload = std::move(payload);
    });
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
        std::vector<uint8_t> encoded = *qel_spec::encode_transfer_payload(transfer_sample());
        // More than one chunk of 64 KiB: the reader goes on until the stream ends.
        std::vector<uint8_t> big(3 * qel_toolkit_gtk::drop_read_chunk + 17, 'x');

        auto decoded = transfer_read(encoded, std::string(qel_spec::transfer_mime_type));
        ASSERT_TRUE(decoded->payload);
        ASSERT_EQ(decoded->payload->size(), 2u);
        EXPECT_EQ(transfer_text((*decoded->payload)[0], 1), "7");
        EXPECT_EQ(transfer_text((*decoded->payload)[1], 0), "second");

        auto plain = transfer_read(big, "text/plain");
        ASSERT_TRUE(plain->payload);
        ASSERT_EQ(plain->payload->size(), 1u);
        EXPECT_EQ((*plain->payload)[0].representations.at(0).mime_type, "text/plain");
        EXPECT_EQ((*plain->payload)[0].representations.at(0).data->size(), big.size());

        encoded.push_back(0); // one byte after the last item spoils the whole payload
        auto spoiled = transfer_read(encoded, std::string(qel_spec::transfer_mime_type));
        EXPECT_FALSE(spoiled->payload);
        drain_idle();
        EXPECT_EQ(spoiled->calls, 1);
    });
}

TEST(GtkTransferDrop, AReadThatOutlastsItsLimitEndsEmptyOnce)
{
    run_app("transfer-late", [](App&) {
        auto result = std::make_shared<TransferReadResult>();
        GInputStream* stream = G_INPUT_STREAM(g_object_new(stalled_stream_get_type(), nullptr));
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
        EXPECT_EQ(qel_toolkit_gtk::drop_read_limit, std::chrono::seconds(30));
    });
}

} // namespace
