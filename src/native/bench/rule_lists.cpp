/*
 * Compiles rule files into a WebKit filter store, then adds its lists to a web view, one
 * asynchronous call at a time. A single heap state travels through the whole chain: each step
 * releases it into the call's user data and the callback takes it back before starting the next
 * step. Compiling runs to its end before loading begins, so new lists can be loaded by id like the
 * older ones. A failure is printed and the chain goes on, so the final callback still runs.
 */
#include "rule_lists.hpp"

#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace wayvane_bench {

namespace fs = std::filesystem;

namespace {

// Owns its reference to the store but only borrows the view, which must stay alive until the last
// list is loaded.
struct RulesLoad {
    WebKitWebView* view { nullptr };
    WebKitUserContentFilterStore* store { nullptr };
    fs::path folder;
    std::vector<std::string> ids;
    std::vector<std::string> uncompiled;
    size_t next { 0 };
    std::function<void()> loaded;

    RulesLoad() = default;
    RulesLoad(const RulesLoad&) = delete;
    RulesLoad& operator=(const RulesLoad&) = delete;
    ~RulesLoad()
    {
        if (store)
            g_object_unref(store);
    }
};

void load_next(std::unique_ptr<RulesLoad> load)
{
    if (load->next == load->ids.size()) {
        load->loaded();
        return;
    }
    std::string id = load->ids[load->next++];
    // Taken out before the call because arguments are evaluated in no fixed order: release() could
    // empty the pointer before load->store is read.
    WebKitUserContentFilterStore* store = load->store;
    webkit_user_content_filter_store_load(
        store, id.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<RulesLoad> load(static_cast<RulesLoad*>(data));
            GError* error = nullptr;
            WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            if (filter) {
                webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(load->view), filter);
                webkit_user_content_filter_unref(filter);
            } else {
                std::fprintf(stderr, "rule list not loaded: %s\n", error ? error->message : "");
                g_clear_error(&error);
            }
            load_next(std::move(load));
        },
        load.release());
}

void compile_next(std::unique_ptr<RulesLoad> load)
{
    if (load->uncompiled.empty()) {
        load_next(std::move(load));
        return;
    }
    std::string id = load->uncompiled.back();
    load->uncompiled.pop_back();
    std::ifstream file(load->folder / (id + ".json"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // g_bytes_new copies the text, which is destroyed when this function returns, possibly before
    // the save has finished.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    WebKitUserContentFilterStore* store = load->store;
    webkit_user_content_filter_store_save(
        store, id.c_str(), bytes, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<RulesLoad> load(static_cast<RulesLoad*>(data));
            GError* error = nullptr;
            WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            if (filter) {
                // Only the stored result matters here; load_next fetches the filter again by its
                // id.
                webkit_user_content_filter_unref(filter);
            } else {
                std::fprintf(stderr, "rule list not compiled: %s\n", error ? error->message : "");
                g_clear_error(&error);
            }
            compile_next(std::move(load));
        },
        load.release());
    g_bytes_unref(bytes);
}

} // namespace

void load_rule_lists(WebKitWebView* view, const fs::path& store, std::function<void()> loaded)
{
    auto load = std::make_unique<RulesLoad>();
    load->view = view;
    load->store = webkit_user_content_filter_store_new(store.c_str());
    load->folder = store;
    load->ids = compiled_rule_lists(store);
    load->loaded = std::move(loaded);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(store, error)) {
        std::string id = entry.path().stem().string();
        // With "ContentRuleList-a", "a.json" and "b.json" in the folder, ids starts as [a]; a.json
        // is skipped and b joins both lists, giving [a, b] to load.
        if (entry.path().extension() == ".json"
            && std::find(load->ids.begin(), load->ids.end(), id) == load->ids.end()) {
            load->uncompiled.push_back(id);
            load->ids.push_back(id);
        }
    }
    // With no lists at all, `loaded` runs before this function returns.
    compile_next(std::move(load));
}

} // namespace wayvane_bench
