// The download record: one entry of the browser's download list. A plain value, shared by the list, its stored form
// and the views; nothing here touches the list or the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qelapp::store {

namespace download_state {
struct Running {
    friend bool operator==(const Running&, const Running&) = default;
};
struct Done {
    friend bool operator==(const Done&, const Done&) = default;
};
// "canceled" marks a download the user stopped; every other reason is a failure.
struct Failed {
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
};
} // namespace download_state

using DownloadState = std::variant<download_state::Running, download_state::Done, download_state::Failed>;

inline constexpr std::string_view canceled_reason = "canceled";

struct Download {
    uint64_t id { 0 };
    std::string name;
    std::string url;
    std::string location; // empty until the download is done
    uint64_t received { 0 };
    std::optional<uint64_t> total;
    DownloadState state;
    friend bool operator==(const Download&, const Download&) = default;
};

inline bool is_running(const Download& download)
{
    return std::holds_alternative<download_state::Running>(download.state);
}

inline bool is_done(const Download& download)
{
    return std::holds_alternative<download_state::Done>(download.state);
}

} // namespace qelapp::store
