// Results of the toolkit's image work (decoded and drawn native images) delivered to whoever waits for them, exactly
// once; a native image nobody waits for any more is released in the toolkit, later when the tree is busy. Interface
// thread only; no callback runs and no waker is woken while a table is borrowed.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/future.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/records.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qel_core::app {

// A native image the toolkit holds for the framework until it is released.
struct NativeImage {
    uint64_t handle { 0 };
    tree::ImageInfo info;
    static constexpr std::string_view qel_type_name = "NativeImage";
};
using NativeImageResult = std::expected<NativeImage, std::string>;

// Where a waiting task finds its result; the task keeps a second reference while it waits.
struct ImageAnswerCell {
    qel::BorrowCell<std::optional<NativeImageResult>> result;
    qel::BorrowCell<std::optional<qel::Waker>> waker;
};

struct PendingImageRequest {
    std::move_only_function<void(NativeImageResult)> completion;
    std::shared_ptr<ImageAnswerCell> answer;
};

enum class ImageRequestKind : uint8_t {
    Decoded = 0,
    Drawn = 1,
};

struct ImageRequestTables {
    qel::BorrowCell<std::unordered_map<uint64_t, PendingImageRequest>> decoded;
    qel::BorrowCell<std::unordered_map<uint64_t, PendingImageRequest>> drawn;
    // Handles of abandoned images waiting for the tree to be free.
    qel::BorrowCell<std::vector<uint64_t>> release_list;
};

void await_native_image(ImageRequestKind kind, uint64_t request_id, PendingImageRequest request);
// The pump's entry for a result: its data holds a NativeImageResult.
void on_native_image_result(ImageRequestKind kind, uint64_t request_id, const tree::EventData& data);
// Releases the listed handles while the tree is free; the pump runs it at the start of each pass.
void release_pass();
// Makes the pump route image results and run the release pass here.
void install_image_results();

} // namespace qel_core::app
