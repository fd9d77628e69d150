// Test helpers: environment variables set for one scope and restored afterwards, and a temporary folder removed at
// the end. Tests never touch the real HOME or the shared temporary directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

namespace qel::testing {

// The environment belongs to the whole process, so no other thread should use it while a guard
// changes or restores it. Guards that touch the same variable must end in reverse order of their
// changes, as nested scopes do.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard()
    {
        for (auto& [name, value] : m_saved) {
            // A variable that did not exist is removed again, which differs from leaving it set to
            // an empty value.
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    void set(const std::string& name, const std::string& value)
    {
        // Must come before the change, or the new value would be saved as the old one.
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name)
    {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name)
    {
        // Only the value before the first change counts: setting a variable to 1 and then 2 still
        // restores what preceded 1.
        if (m_saved.contains(name))
            return;
        const char* value = std::getenv(name.c_str());
        // Copied, because a later setenv may invalidate the pointer from getenv.
        m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> m_saved;
};

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-test-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable string.
        m_path = ::mkdtemp(pattern.data());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code ignored;
        // A test may have taken away the owner's rights on the folder, and without them its
        // entries could not be removed. The error code keeps both calls from throwing inside the
        // destructor.
        std::filesystem::permissions(
            m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace qel::testing
