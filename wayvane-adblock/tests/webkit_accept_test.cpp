// WebKit's own content-rule compiler accepts every rule file compiled from a real filter list, even beside lines
// made to break it. The filter store compiles without a display.
#include "wayvane_adblock/compile/compile.hpp"
#include "wayvane_adblock/engine/filter_set.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <webkit/webkit.h>

using namespace wayvane_adblock;

namespace {

struct SaveResult {
    GMainLoop* loop = nullptr;
    bool done = false;
    std::string error;
};

void on_saved(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* save = static_cast<SaveResult*>(data);
    GError* error = nullptr;
    WebKitUserContentFilter* filter
        = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
    if (filter) {
        webkit_user_content_filter_unref(filter);
    } else {
        save->error = error ? error->message : "unknown error";
        g_clear_error(&error);
    }
    save->done = true;
    g_main_loop_quit(save->loop);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "wayvane-adblock-webkit-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Compiles one rule-list text in WebKit's filter store; answers WebKit's error text, empty on success.
std::string webkit_compile(
    const std::filesystem::path& store_path, const std::string& identifier, const std::string& text)
{
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_path.c_str());
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    SaveResult save { loop, false, {} };
    webkit_user_content_filter_store_save(store, identifier.c_str(), bytes, nullptr, on_saved, &save);
    if (!save.done)
        g_main_loop_run(loop);
    g_bytes_unref(bytes);
    g_main_loop_unref(loop);
    g_object_unref(store);
    return save.error;
}

std::string repeat(std::string_view piece, size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

TEST(WebKitAcceptance, EveryRuleFileOfTheRealListCompilesBesideHostileLines)
{
    // Each of these lines once crashed WebKit's rule compiler, made it refuse the whole file or kept it busy for
    // minutes. They are skipped; the lines around them are not.
    std::string hostile_lines[] = {
        "example.com##" + repeat(":not(", 20000) + "div" + repeat(")", 20000),
        "/" + repeat("ad", 25 << 20) + "/",
        "||" + repeat("ad/", 20000 / 3) + "^",
        "||x.example^$domain=" + repeat("a.", 64000) + "com",
        repeat("a.", 64000) + "com##.ad",
        "||" + repeat("a.", 64000) + "com^",
    };
    std::string hostile = "||kept-before.example^\n";
    for (const auto& line : hostile_lines)
        hostile += line + "\n";
    hostile += "||kept-after.example^\n";
    engine::FilterSet parsed;
    parsed.add_list(hostile, engine::ParseFormat::Standard);
    EXPECT_EQ(parsed.counts().skipped, std::size(hostile_lines));
    EXPECT_EQ(parsed.network().size(), 2u);

    // Light keeps every kind of rule: blocking rules, the engine's document exception and the same-site exception.
    Level level = Level::light();
    TempDir dir;
    auto hostile_path = dir.path() / "hostile.txt";
    {
        std::ofstream out(hostile_path, std::ios::binary);
        out << hostile;
    }
    StoredList lists[] = {
        { WAYVANE_ADBLOCK_REAL_LIST, "real", "easylist", SourceFormat::Adblock, SourcePurpose::Ads },
        { hostile_path, "hostile", "hostile", SourceFormat::Adblock, SourcePurpose::Ads },
    };
    auto compiled = compile::compile_content_rules(dir.path() / "adblock", level, lists);
    ASSERT_TRUE(compiled) << compiled.error().text();
    ASSERT_FALSE(compiled->lists.empty());

    std::string all;
    for (const auto& rule_list : compiled->lists) {
        std::string text = read_file(rule_list.path);
        ASSERT_FALSE(text.empty());
        EXPECT_LT(text.size(), size_t(64) << 20);
        EXPECT_EQ(webkit_compile(dir.path() / "store", rule_list.identifier, text), "")
            << rule_list.identifier << " with " << rule_list.rules << " rules";
        all += text;
    }
    EXPECT_NE(all.find("kept-before\\\\.example"), std::string::npos);
    EXPECT_NE(all.find("kept-after\\\\.example"), std::string::npos);
}

// The check above means something only if WebKit refuses what lies outside its subset.
TEST(WebKitAcceptance, WebKitRefusesAlternation)
{
    TempDir dir;
    // WebKit leaves the temporary file of a refused compile behind: it goes with the test's folder, not into /tmp.
    std::filesystem::create_directories(dir.path() / "tmp");
    setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    std::string text = R"([{"action":{"type":"block"},"trigger":{"url-filter":"a|b"}}])";
    EXPECT_NE(webkit_compile(dir.path() / "store", "refused", text), "");
}
