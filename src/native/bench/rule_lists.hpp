// Compiled content rule lists for the bare windows the browser's window benches measure against: the browser's
// store of them (filled by its warm-up run), loaded into a window's web view before its first page, as the browser
// loads its level's rules before its first load. Benches only.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct _WebKitWebView;

namespace wayvane_bench {

// The ids of the compiled lists a content rule store holds ("ContentRuleList-<id>" each), sorted.
inline std::vector<std::string> compiled_rule_lists(const std::filesystem::path& store)
{
    constexpr std::string_view prefix = "ContentRuleList-";
    std::vector<std::string> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(store, error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(prefix))
            ids.push_back(name.substr(prefix.size()));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Loads every compiled list of the store into the view's content manager, one after another, then calls `loaded`. A
// rules file "<id>.json" in the folder that the store does not hold yet is compiled into it first (a variant of the
// lists). A list that fails is reported on the standard error and left out.
void load_rule_lists(_WebKitWebView* view, const std::filesystem::path& store, std::function<void()> loaded);

} // namespace wayvane_bench
