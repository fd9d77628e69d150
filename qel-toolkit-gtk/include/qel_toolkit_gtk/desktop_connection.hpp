// The desktop-integration connection's bookkeeping: the objects exported at D-Bus object paths and the signal
// subscriptions with their ids. Callable from any thread (one lock guards both); no callback runs under the lock.
// Pure bookkeeping: it never touches a bus itself.
#pragma once

#include "qel_base/shared_fn.hpp"

#include <glib.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qel_toolkit_gtk {

// What the connection exports (the tray's objects derive from it).
class DesktopObject {
public:
    virtual ~DesktopObject() = default;
};

// Called with a matching signal's member name and parameters.
using DesktopSignalCallback = qel::SharedFn<void(std::string_view member, GVariant* parameters)>;

class DesktopConnection {
public:
    // Fails with "invalid object path " + path, or path + " is already exported".
    std::expected<void, std::string> export_object(std::string_view path, std::shared_ptr<DesktopObject> object);
    std::shared_ptr<DesktopObject> exported(std::string_view path) const;
    // Answers the subscription's id, from a counter that starts at 1.
    uint64_t subscribe(std::string match_rule, DesktopSignalCallback callback);
    // The callbacks subscribed with exactly this match rule, in subscription order.
    std::vector<DesktopSignalCallback> subscribers(std::string_view match_rule) const;

private:
    struct Subscription {
        std::string match_rule;
        uint64_t id { 0 };
        DesktopSignalCallback callback;
    };

    mutable std::mutex m_lock;
    std::map<std::string, std::shared_ptr<DesktopObject>, std::less<>> m_exports;
    std::vector<Subscription> m_subscriptions;
    uint64_t m_next_subscription { 1 };
};

} // namespace qel_toolkit_gtk
