#include "qel_piece_webview/renderer_rules.hpp"

#include "qel_base/strict_json.hpp"
#include "qel_base/utf8.hpp"
#include "qel_url/url.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace qel_piece_webview::renderer {

std::filesystem::path program_folder(const std::filesystem::path& base, std::optional<std::string_view> program_name)
{
    return base / std::string(program_name && !program_name->empty() ? *program_name : default_program_name);
}

std::filesystem::path profile_folder(const std::filesystem::path& user_data_dir,
    std::optional<std::string_view> program_name, const std::optional<std::string>& storage_dir,
    std::string_view profile_key)
{
    std::filesystem::path root = storage_dir ? std::filesystem::path(*storage_dir)
                                             : program_folder(user_data_dir, program_name) / "qel-web-profiles";
    return root / std::string(profile_key);
}

std::filesystem::path content_rule_store_folder(
    const std::filesystem::path& user_data_dir, std::optional<std::string_view> program_name)
{
    return program_folder(user_data_dir, program_name) / "qel-web-content-rules";
}

std::string sanitize_identifier(std::string_view id)
{
    std::string out;
    while (!id.empty()) {
        qel::utf8::Step step = qel::utf8::decode_step(id);
        char32_t c = step.scalar;
        bool keep = step.valid
            && ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-');
        out += keep ? char(c) : '_';
        id.remove_prefix(step.length);
    }
    return out;
}

std::filesystem::path content_rule_marker_path(const std::filesystem::path& store_folder, std::string_view id)
{
    return store_folder / (sanitize_identifier(id) + ".version");
}

bool valid_site_name(std::string_view name)
{
    if (name.empty())
        return true;
    return name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

std::filesystem::path inline_site_folder_path(
    const std::filesystem::path& user_cache_dir, std::optional<std::string_view> program_name, std::string_view name)
{
    std::filesystem::path folder = program_folder(user_cache_dir / "qel-web", program_name);
    return name.empty() ? folder : folder / std::string(name);
}

std::string inline_site_resource_path(std::string_view name)
{
    return name.empty() ? std::string("/qel/assets") : "/qel/assets/" + std::string(name);
}

std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder)
{
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        if (partial == partial.root_path())
            continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return std::unexpected(error ? error : std::make_error_code(std::errc::not_a_directory));
    return {};
}

StorageRequest parse_storage_request(std::string_view json)
{
    StorageRequest request;
    auto value = qel::parse_strict_json(json);
    if (!value || !value->is_object())
        return request;
    if (const auto* operation = value->find("operation"); operation && operation->as_string())
        request.operation = *operation->as_string();
    if (const auto* width = value->find("width"))
        if (auto n = width->as_u64())
            request.width = int32_t(uint32_t(*n));
    if (const auto* url = value->find("url"); url && url->as_string())
        request.url = *url->as_string();
    if (const auto* cookie = value->find("cookie"); cookie && cookie->as_string())
        request.cookie = *cookie->as_string();
    if (const auto* history = value->find("history"); history && history->as_string())
        request.history = *history->as_string();
    return request;
}

std::optional<std::pair<uint32_t, uint32_t>> shrunk_size(uint32_t width, uint32_t height, int32_t target_width)
{
    if (target_width <= 0 || uint32_t(target_width) >= width || height == 0)
        return std::nullopt;
    uint64_t h = uint64_t(uint32_t(target_width)) * height / width;
    return std::pair(uint32_t(target_width), uint32_t(std::max<uint64_t>(1, h)));
}

std::vector<uint8_t> shrink_pixels(
    const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height)
{
    std::vector<uint8_t> out(size_t(target_width) * target_height * 4);
    for (uint32_t j = 0; j < target_height; ++j) {
        uint32_t y0 = uint32_t(uint64_t(j) * height / target_height);
        uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(j + 1) * height / target_height));
        for (uint32_t i = 0; i < target_width; ++i) {
            uint32_t x0 = uint32_t(uint64_t(i) * width / target_width);
            uint32_t x1 = std::max(x0 + 1, uint32_t(uint64_t(i + 1) * width / target_width));
            uint32_t sums[4] = { 0, 0, 0, 0 };
            for (uint32_t y = y0; y < y1; ++y) {
                const uint8_t* row = pixels + size_t(y) * width * 4;
                for (uint32_t x = x0; x < x1; ++x)
                    for (int k = 0; k < 4; ++k)
                        sums[k] += row[size_t(x) * 4 + k];
            }
            uint32_t count = (y1 - y0) * (x1 - x0);
            uint8_t* target = out.data() + (size_t(j) * target_width + i) * 4;
            for (int k = 0; k < 4; ++k)
                target[k] = uint8_t(sums[k] / count);
        }
    }
    return out;
}

std::optional<content::LoadErrorKind> load_failure_kind(FailureDomain domain, int code, bool network_available)
{
    using content::LoadErrorKind;
    namespace c = failure_code;
    if (domain == FailureDomain::Network && code == c::network_cancelled)
        return std::nullopt;
    if (domain == FailureDomain::Policy && code == c::policy_interrupted)
        return std::nullopt;
    if (domain == FailureDomain::Media)
        return std::nullopt;
    // A refusal is an answer from the other end, whatever the network monitor thinks.
    if (domain == FailureDomain::Io && code == c::io_connection_refused)
        return LoadErrorKind::Connection;
    if (!network_available)
        return LoadErrorKind::Offline;
    switch (domain) {
    case FailureDomain::Resolver:
        return LoadErrorKind::HostNotFound;
    case FailureDomain::Tls:
        return LoadErrorKind::Secure;
    case FailureDomain::Io:
        if (code == c::io_timed_out)
            return LoadErrorKind::Timeout;
        if (code == c::io_network_unreachable)
            return LoadErrorKind::Offline;
        if (code == c::io_host_unreachable)
            return LoadErrorKind::Connection;
        return LoadErrorKind::Other;
    case FailureDomain::Network:
        return code == c::network_unknown_protocol ? LoadErrorKind::Unsupported : LoadErrorKind::Other;
    case FailureDomain::Policy:
        if (code == c::policy_cannot_show_mime || code == c::policy_cannot_show_uri)
            return LoadErrorKind::Unsupported;
        if (code == c::policy_cannot_use_restricted_port)
            return LoadErrorKind::Connection;
        return LoadErrorKind::Other;
    default:
        return LoadErrorKind::Other;
    }
}

bool retry_dropped_load(FailureDomain domain, int code, uint32_t retries)
{
    // A few times at most: a server that keeps the engine cancelling still ends in an error the user sees.
    constexpr uint32_t most = 3;
    return domain == FailureDomain::Io && code == failure_code::io_cancelled && retries < most;
}

bool failed_at_redirect_limit(FailureDomain domain, uint32_t redirects)
{
    return domain == FailureDomain::Other && redirects >= engine_redirect_limit;
}

bool refused_for_its_port(std::string_view asked, std::string_view committed)
{
    if (committed != "about:blank")
        return false;
    auto url = qel_url::Url::parse(asked);
    return url && (url->scheme() == "http" || url->scheme() == "https") && url->port_number().has_value();
}

} // namespace qel_piece_webview::renderer
