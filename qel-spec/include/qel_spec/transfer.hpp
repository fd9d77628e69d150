// Drag-and-drop transfer payloads: items offered in several MIME representations, their binary encoding under
// "application/vnd.qel.transfer", the decision whether a drop is accepted and its delivery, and file URI lists read
// into local paths. Everything that comes from outside is checked whole before any of it is used: a malformed or
// oversized payload is refused, never partly applied. Nothing here logs.
#pragma once

#include "qel_base/shared_fn.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_spec {

inline constexpr std::string_view transfer_mime_type = "application/vnd.qel.transfer";
inline constexpr std::string_view document_tab_mime_type = "application/vnd.qel.document-tab";
inline constexpr size_t transfer_max_items = 256;
inline constexpr size_t transfer_max_representations = 32;
inline constexpr size_t transfer_max_type_length = 255;
inline constexpr size_t transfer_max_encoded_size = 64 * 1024 * 1024;
inline constexpr size_t uri_list_max_paths = 256;

// Immutable once made; copies of a payload share it.
using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct Representation {
    std::string mime_type;
    SharedBytes data;
};

struct TransferItem {
    std::vector<Representation> representations;
};

using TransferPayload = std::vector<TransferItem>;

inline constexpr uint8_t drop_operation_none = 0;
inline constexpr uint8_t drop_operation_copy = 1;

struct DropInfo {
    std::vector<std::string> mime_types;
    std::vector<uint8_t> allowed_operations;
    double x { 0 };
    double y { 0 };
    bool from_this_application { false };
};

struct DropHandlers {
    // Answers the operation to use, 0 to refuse.
    qel::SharedFn<uint8_t(const DropInfo&)> accept;
    // Answers whether the drop was taken.
    qel::SharedFn<bool(TransferPayload, double x, double y, bool from_this_application, uint8_t operation)> drop;
};

SharedBytes make_shared_bytes(std::vector<uint8_t> bytes);

std::optional<std::vector<uint8_t>> encode_transfer_payload(const TransferPayload& payload);
std::optional<TransferPayload> decode_transfer_payload(std::span<const uint8_t> bytes);

bool is_valid_mime_type(std::string_view text);

std::optional<SharedBytes> item_data_for_type(const TransferItem& item, std::string_view mime_type);

uint8_t drop_accept_operation(const DropHandlers& handlers, const DropInfo& info);
bool deliver_drop(const DropHandlers& handlers, const DropInfo& info, TransferPayload payload);

// Local paths (raw bytes, not necessarily UTF-8) of a text/uri-list of file URIs; none when any line is not one.
std::optional<std::vector<std::string>> file_paths_from_uri_list(std::span<const uint8_t> bytes);

} // namespace qel_spec
