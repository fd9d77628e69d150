// A cancellable job's token held apart from its reply, for a caller whose reply is being awaited by a task: a newer
// request that makes an older read pointless cancels the older one here. Only a job that has not started yet is
// skipped; one already running finishes. Tokens of jobs that are not cancellable cancel nothing.
#pragma once

#include <atomic>
#include <memory>

namespace qel_persistence {

class CancelToken {
public:
    CancelToken() = default;
    explicit CancelToken(std::shared_ptr<std::atomic<bool>> flag)
        : m_flag(std::move(flag))
    { }
    void cancel() const
    {
        if (m_flag)
            m_flag->store(true);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

} // namespace qel_persistence
