// The web engine's page processes that this process started and that still run, for tests that check a page ends
// with its view.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace web_processes {

inline size_t running_page_processes()
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t open = stat.find('(');
        size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        // The name as the kernel keeps it, cut to 15 bytes; an ended process not yet reaped is not running.
        if (parent == long(::getpid()) && state != "Z" && stat.substr(open + 1, close - open - 1) == "WebKitWebProces")
            ++count;
    }
    return count;
}

} // namespace web_processes
