// A temporary folder removed with its content at the end of a test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the unique name over the six X characters, so it needs a writable buffer,
        // not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "wayvane-adblock-test-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        // With an error code, a failed removal does not throw out of the destructor, which would
        // end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would hold the same path, and whichever object died first would delete the folder
    // under the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    std::filesystem::path write(std::string_view name, std::string_view content) const
    {
        auto file = m_path / name;
        // The name may contain folders: for "lists/rules.txt" the stream could not open the file
        // before "lists" exists.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(content.data(), std::streamsize(content.size()));
        return file;
    }

    static std::string read(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path m_path;
};
