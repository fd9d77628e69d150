/*
 * Starts detached threads that name themselves and run their body inside `qel::contain`, logging a
 * failure there; the caller learns only whether the thread could be created.
 */
#include "qel_async/thread.hpp"

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"

#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>

namespace qel_async {

bool spawn_detached(std::string_view name, std::move_only_function<void()> body)
{
    std::string thread_name(name.substr(0, 15));
    try {
        std::thread thread([thread_name, body = std::move(body)]() mutable {
            pthread_setname_np(pthread_self(), thread_name.c_str());
            if (auto failure = qel::contain([&] { body(); }))
                QEL_LOG_ERROR("qel_async", "thread {} ended abnormally: {}", thread_name, *failure);
        });
        // Destroying a `std::thread` that is still joinable would terminate the process.
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace qel_async
