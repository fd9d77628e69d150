// The fixture web's address rules: public http(s) addresses mapped under a local fixture root and back, link
// rewriting in fixture HTML, candidate file names, MIME types and HTML escaping.
// Pure text functions. Candidate names are keys of an in-memory file set and are never opened as paths: they are
// built from addresses and may hold "..", so no file-system path may ever be made from them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wayvane_model {

struct FixtureRequest {
    std::string scheme; // "http" or "https", as written in the path
    std::string host; // lower-cased
    std::string path; // starts with "/"
    friend bool operator==(const FixtureRequest&, const FixtureRequest&) = default;
};

// The fixture address of an http(s) address, or the address unchanged when it is not mapped.
std::string fixture_page(std::string_view fixture_root, std::string_view address);
std::string rewrite_fixture_links(std::string_view html, std::string_view fixture_root);
std::string escape_html(std::string_view text);
std::optional<FixtureRequest> parse_fixture_path(std::string_view path);
std::vector<std::string> fixture_file_candidates(std::string_view host, std::string_view path);
std::string fixture_mime_type(std::string_view file_name);

// The fixture web's files, by relative name, held in memory.
using FixtureFiles = std::map<std::string, std::string, std::less<>>;

struct FixtureFile {
    std::string_view name;
    std::string_view contents;
};

// The first candidate of the request that is in the set, looked up by name only.
std::optional<FixtureFile> find_fixture_file(const FixtureFiles& files, std::string_view host, std::string_view path);

} // namespace wayvane_model
