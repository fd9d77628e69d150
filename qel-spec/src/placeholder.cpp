/*
 * Records piece kinds that had no renderer, warning once per kind, and asks registered probes
 * whether host frames have settled. The two parts have separate locks and share no state.
 */
#include "qel_spec/placeholder.hpp"

#include "qel_base/log.hpp"

#include <exception>
#include <mutex>
#include <set>

namespace qel_spec {

namespace {

struct PlaceholderSet {
    std::mutex lock;
    bool poisoned { false }; // a report unwound while holding the lock
    std::set<std::string, std::less<>> kinds;
};

PlaceholderSet& placeholder_set()
{
    // Built on first use, which C++ makes thread-safe.
    static PlaceholderSet set;
    return set;
}

std::mutex s_probe_lock;
std::vector<FramesSettledProbe> s_probes;

} // namespace

void report_placeholder(std::string_view kind, std::string_view backend)
{
    PlaceholderSet& set = placeholder_set();
    std::lock_guard guard(set.lock);
    if (set.poisoned)
        return;
    // Declared after the guard, so it is destroyed first and sets the flag while the lock is still
    // held. Comparing with the count at entry keeps an exception already in flight from poisoning
    // the set.
    struct Poison {
        PlaceholderSet& set;
        int exceptions { std::uncaught_exceptions() };
        ~Poison()
        {
            if (std::uncaught_exceptions() > exceptions)
                set.poisoned = true;
        }
    } poison { set };
    // The backend is not part of the key, so a kind is logged only for the first backend that
    // reports it.
    if (!set.kinds.emplace(kind).second)
        return;
    QEL_LOG_WARN("qel_spec::placeholder",
        "no renderer for piece kind \"{}\" on {} — is the piece's {} feature enabled? (rendering a placeholder)", kind,
        backend, backend);
}

std::vector<std::string> placeholder_reports()
{
    PlaceholderSet& set = placeholder_set();
    std::lock_guard guard(set.lock);
    if (set.poisoned)
        return {};
    return std::vector<std::string>(set.kinds.begin(), set.kinds.end());
}

void add_host_frames_probe(FramesSettledProbe probe)
{
    std::lock_guard guard(s_probe_lock);
    s_probes.push_back(probe);
}

// Probes run on a copy outside the lock, so one may register another without deadlock. With no
// probes the answer is true.
bool host_frames_settled()
{
    std::vector<FramesSettledProbe> probes;
    {
        std::lock_guard guard(s_probe_lock);
        probes = s_probes;
    }
    for (FramesSettledProbe probe : probes) {
        if (!probe())
            return false;
    }
    return true;
}

} // namespace qel_spec
