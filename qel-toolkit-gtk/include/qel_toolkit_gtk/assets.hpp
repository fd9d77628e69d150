// Assets compiled into the application's registered GResource bundles, under "/qel/assets/". Looks up and hands out
// bytes; never loads or registers a bundle itself.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qel_toolkit_gtk {

// The bytes of one resource, kept alive as long as any copy lives.
class AssetBytes {
public:
    // Takes over the reference.
    explicit AssetBytes(GBytes* bytes)
        : m_bytes(bytes)
    { }
    AssetBytes(const AssetBytes& other)
        : m_bytes(g_bytes_ref(other.m_bytes))
    { }
    AssetBytes& operator=(AssetBytes other) noexcept
    {
        std::swap(m_bytes, other.m_bytes);
        return *this;
    }
    ~AssetBytes() { g_bytes_unref(m_bytes); }

    std::span<const uint8_t> data() const
    {
        gsize length = 0;
        auto* bytes = static_cast<const uint8_t*>(g_bytes_get_data(m_bytes, &length));
        return { bytes, size_t(length) };
    }

private:
    GBytes* m_bytes;
};

// The asset of that name, or none when no registered bundle has it.
std::optional<AssetBytes> asset_lookup(std::string_view name);

} // namespace qel_toolkit_gtk
