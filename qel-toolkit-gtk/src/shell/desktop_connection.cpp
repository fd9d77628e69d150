/*
 * Keeps exported objects by path and signal subscriptions in order, both under one mutex. Lookups
 * hand out copies of shared pointers and callbacks, so callers use them after the lock is
 * released.
 */
#include "qel_toolkit_gtk/desktop_connection.hpp"

#include <gio/gio.h>

namespace qel_toolkit_gtk {

std::expected<void, std::string> DesktopConnection::export_object(
    std::string_view path, std::shared_ptr<DesktopObject> object)
{
    std::string owned(path);
    // A path with an embedded NUL would pass the check on its prefix only.
    if (owned.find('\0') != std::string::npos || !g_variant_is_object_path(owned.c_str()))
        return std::unexpected("invalid object path " + owned);
    // Check and insertion share one lock, so of two threads exporting the same path one gets the
    // error and the first object stays.
    std::lock_guard lock(m_lock);
    if (m_exports.contains(owned))
        return std::unexpected(owned + " is already exported");
    m_exports.emplace(std::move(owned), std::move(object));
    return {};
}

std::shared_ptr<DesktopObject> DesktopConnection::exported(std::string_view path) const
{
    std::lock_guard lock(m_lock);
    auto it = m_exports.find(path);
    return it == m_exports.end() ? nullptr : it->second;
}

uint64_t DesktopConnection::subscribe(std::string match_rule, DesktopSignalCallback callback)
{
    std::lock_guard lock(m_lock);
    // Ids count upwards, so two subscriptions with the same rule still differ.
    uint64_t id = m_next_subscription++;
    m_subscriptions.push_back({ std::move(match_rule), id, std::move(callback) });
    return id;
}

// Rules are compared as whole strings, without interpreting them. Running the copies needs no
// lock, so a callback may itself subscribe.
std::vector<DesktopSignalCallback> DesktopConnection::subscribers(std::string_view match_rule) const
{
    std::lock_guard lock(m_lock);
    std::vector<DesktopSignalCallback> out;
    for (const Subscription& subscription : m_subscriptions)
        if (subscription.match_rule == match_rule)
            out.push_back(subscription.callback);
    return out;
}

} // namespace qel_toolkit_gtk
