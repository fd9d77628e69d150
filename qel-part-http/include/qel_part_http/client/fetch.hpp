// `fetch`: one request on the process-wide default client (which keeps no cookies), awaited as a future. Dropping
// the future before it gave its result cancels the request.
#pragma once

#include "qel_part_http/client/client.hpp"

#include <memory>

namespace qel_part_http::client {

struct FetchSlot;

class FetchFuture final : public qel::Future<ResponseResult> {
public:
    FetchFuture(std::shared_ptr<FetchSlot> slot, CancelHandle cancel);
    FetchFuture(FetchFuture&&) noexcept;
    FetchFuture& operator=(FetchFuture&&) = delete;
    ~FetchFuture() override;

    qel::Poll<ResponseResult> poll(qel::Context& context) override;

private:
    std::shared_ptr<FetchSlot> m_slot;
    std::optional<CancelHandle> m_cancel;
    bool m_done { false };
};

FetchFuture fetch(HttpRequest request);
// The same over a given client.
FetchFuture fetch_with(const HttpClient& client, HttpRequest request);

// The client `fetch` uses: built once per process, without a cookie store.
HttpClient fetch_client();

} // namespace qel_part_http::client
