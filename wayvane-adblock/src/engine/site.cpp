#include "wayvane_adblock/engine/site.hpp"

#include <algorithm>
#include <array>
#include <libpsl.h>

namespace wayvane_adblock::engine {

namespace {

const psl_ctx_t* psl_context()
{
    // The system's data when present (kept current by the publicsuffix package), else libpsl's built-in copy.
    static const psl_ctx_t* const context = [] {
        psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? static_cast<psl_ctx_t const*>(latest) : psl_builtin();
    }();
    return context;
}

} // namespace

std::string registrable_domain(std::string_view host)
{
    const psl_ctx_t* context = psl_context();
    if (!context || host.empty())
        return std::string(host);
    std::string copy(host);
    const char* domain = psl_registrable_domain(context, copy.c_str());
    if (!domain)
        return copy;
    return std::string(domain);
}

namespace {

// The registrable domain of a host copied into `buffer`, without allocating; the host itself when libpsl has no
// answer. Hosts longer than any valid name are judged by their own text.
std::string_view registrable_in(std::string_view host, std::array<char, 256>& buffer)
{
    const psl_ctx_t* context = psl_context();
    if (!context || host.empty() || host.size() >= buffer.size())
        return host;
    std::copy(host.begin(), host.end(), buffer.begin());
    buffer[host.size()] = 0;
    const char* domain = psl_registrable_domain(context, buffer.data());
    if (!domain)
        return host;
    return std::string_view(domain, size_t(buffer.data() + host.size() - domain));
}

} // namespace

bool same_site(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    // Cheap refusal: two hosts of one site share their last label.
    auto last_label = [](std::string_view host) {
        size_t dot = host.rfind('.');
        return dot == std::string_view::npos ? host : host.substr(dot + 1);
    };
    if (last_label(a) != last_label(b))
        return false;
    std::array<char, 256> buffer_a;
    std::array<char, 256> buffer_b;
    return registrable_in(a, buffer_a) == registrable_in(b, buffer_b);
}

} // namespace wayvane_adblock::engine
