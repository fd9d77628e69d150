/*
 * Pairs image results from the native side with the requests waiting for them. A request is stored
 * by id in the table of its kind; its result takes it out again and either runs its completion or
 * fills the shared answer cell and wakes the waiting task. When the requester has gone, the image
 * handle is released, at once if the tree is free and otherwise through a list that release_pass
 * works off between pump passes.
 */
#include "qel_core/app/image_results.hpp"

#include "core_state.hpp"
#include "qel_core/tree/access.hpp"

namespace qel_core::app {

namespace {

qel::BorrowCell<std::unordered_map<uint64_t, PendingImageRequest>>& table_of(ImageRequestKind kind)
{
    ImageRequestTables& tables = core_state_app().image_requests;
    return kind == ImageRequestKind::Decoded ? tables.decoded : tables.drawn;
}

void complete(PendingImageRequest request, NativeImageResult result)
{
    // A completion takes precedence; the answer cell is then not touched.
    if (request.completion) {
        auto completion = std::move(request.completion);
        completion(std::move(result));
        return;
    }
    std::optional<qel::Waker> waker;
    {
        // Declared outside the borrow so that an earlier result is destroyed only after the cell
        // is released.
        std::optional<NativeImageResult> previous;
        {
            auto slot = request.answer->result.borrow_mut();
            previous = std::exchange(*slot, std::move(result));
        }
        // Taken after the result is stored and woken after both borrows end, so the woken task
        // finds the result and can borrow the cell itself.
        waker = std::exchange(*request.answer->waker.borrow_mut(), std::nullopt);
    }
    if (waker)
        waker->wake();
}

// Releases the handle now when the tree is free; otherwise keeps it for the next pump pass.
void release_handle(uint64_t handle)
{
    CoreState* state = core_state();
    if (!state)
        return;
    if (tree::try_tree_access([&](tree::NativeTree& tree) { tree.release_decoded_image(handle); }))
        return;
    // Without a tree there is nothing left to release the handle to; only a busy tree is worth
    // waiting for.
    if (!tree::is_tree_installed())
        return;
    state->image_requests.release_list.borrow_mut()->push_back(handle);
    state->dirty = true;
}

} // namespace

void await_native_image(ImageRequestKind kind, uint64_t request_id, PendingImageRequest request)
{
    // Holds a request already stored under the same id until the table borrow has ended, so that
    // its destruction cannot run into the borrowed table. The newer request wins.
    std::optional<PendingImageRequest> replaced;
    {
        auto table = table_of(kind).borrow_mut();
        if (auto it = table->find(request_id); it != table->end())
            replaced = std::move(it->second);
        (*table)[request_id] = std::move(request);
    }
}

void on_native_image_result(ImageRequestKind kind, uint64_t request_id, const tree::EventData& data)
{
    const NativeImageResult* carried = data ? data->downcast<NativeImageResult>() : nullptr;
    if (!carried)
        return;
    std::optional<PendingImageRequest> request;
    {
        auto table = table_of(kind).borrow_mut();
        // Taken out before it is completed, so a completion may register a new request, even under
        // the same id.
        if (auto node = table->extract(request_id))
            request = std::move(node.mapped());
    }
    if (!request)
        return;
    // Someone still waits when there is a completion or the requesting task holds the answer cell too.
    if (request->completion || (request->answer && request->answer.use_count() > 1)) {
        complete(std::move(*request), *carried);
        return;
    }
    // A failed result carries no handle, so only a successful one needs releasing.
    if (carried->has_value())
        release_handle((*carried)->handle);
}

void release_pass()
{
    CoreState* state = core_state();
    if (!state)
        return;
    // The list is emptied first: handles put back below land in a fresh list and wait for the next
    // pass instead of being retried in this one.
    std::vector<uint64_t> handles = std::exchange(*state->image_requests.release_list.borrow_mut(), {});
    for (uint64_t handle : handles) {
        // The pump calls this between passes, with the tree free; a handle that still finds it busy waits again.
        auto released = tree::try_with_tree([&](tree::NativeTree& tree) { tree.release_decoded_image(handle); });
        if (!released)
            state->image_requests.release_list.borrow_mut()->push_back(handle);
    }
}

// The two callbacks differ only in the kind they pass, so a decoded and a drawn request may use
// the same id without clashing.
void install_image_results()
{
    PumpModules& modules = core_state_app().modules;
    modules.capture_ready
        = [](uint64_t id, tree::EventData data) { on_native_image_result(ImageRequestKind::Decoded, id, data); };
    modules.capture_drawn
        = [](uint64_t id, tree::EventData data) { on_native_image_result(ImageRequestKind::Drawn, id, data); };
    modules.image_pass_step = [] { release_pass(); };
}

} // namespace qel_core::app
