/*
 * Checks how log records are filtered, formatted and handed to a sink, and how long texts are cut
 * before they are logged. The fixture installs a sink that copies each record it gets, so a test
 * sets a level, logs through the macros and then looks at the copies. Sink and maximum level are
 * shared by the whole process, so the fixture puts both back after each test. A value that counts
 * its own formatting shows that dropped records cost none.
 */
#include "qel_base/log.hpp"
#include "qel_base/log_text.hpp"
#include "qel_base/utf8.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using qel::log::Level;

// Holds its own strings, so a record can still be examined after the write call that delivered it.
struct Captured {
    Level level;
    std::string target;
    std::string message;
};

class CaptureSink final : public qel::log::Sink {
public:
    void write(const qel::log::Record& record) override
    {
        records.push_back({ record.level, std::string(record.target), std::string(record.message) });
    }
    std::vector<Captured> records;
};

// Counts how often it is formatted, to show that filtered records are never formatted.
struct Expensive {
    // Points to the test's counter, because the formatter gets the value as const and could not
    // count in the value itself.
    int* formatted;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { qel::log::set_sink(sink); }
    void TearDown() override
    {
        // Without this reset, a level set by one test would carry over into the next, and the
        // check for Info at the start of the first test would depend on the order of the tests.
        qel::log::set_sink(nullptr);
        qel::log::set_max_level(Level::Info);
    }
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

} // namespace

// A specialization of fmt's template cannot stand inside the unnamed namespace, so that is closed
// before it and opened again after. It must come before the first macro that formats an Expensive.
// Parsing of the format spec is inherited from the string_view formatter.
template<> struct fmt::formatter<Expensive> : fmt::formatter<std::string_view> {
    auto format(const Expensive& value, fmt::format_context& context) const
    {
        ++*value.formatted;
        return fmt::formatter<std::string_view>::format("expensive", context);
    }
};

namespace {

TEST_F(LogTest, RecordsAboveTheMaximumLevelAreDroppedUnformatted)
{
    EXPECT_EQ(qel::log::max_level(), Level::Info);
    int formatted = 0;
    qel::log::set_max_level(Level::Warn);
    QEL_LOG_ERROR("qel_core::tree", "lost {}", 1);
    QEL_LOG_WARN("qel_core::tree", "slow {}", Expensive { &formatted });
    QEL_LOG_INFO("qel_core::tree", "info {}", Expensive { &formatted });
    QEL_LOG_DEBUG("qel_core::tree", "debug {}", Expensive { &formatted });
    QEL_LOG_TRACE("qel_core::tree", "trace {}", Expensive { &formatted });
    // Four records carry an Expensive, but only the Warn one passes the maximum of Warn; Info,
    // Debug and Trace are dropped before formatting.
    EXPECT_EQ(formatted, 1);
    ASSERT_EQ(sink->records.size(), 2u);
    EXPECT_EQ(sink->records[0].level, Level::Error);
    EXPECT_EQ(sink->records[0].target, "qel_core::tree");
    EXPECT_EQ(sink->records[0].message, "lost 1");
    EXPECT_EQ(sink->records[1].level, Level::Warn);
    EXPECT_EQ(sink->records[1].message, "slow expensive");

    qel::log::set_max_level(Level::Trace);
    QEL_LOG_TRACE("t", "now {}", "kept");
    EXPECT_EQ(sink->records.back().message, "now kept");

    qel::log::set_max_level(Level::Off);
    QEL_LOG_ERROR("t", "gone");
    // Calls write directly, without a macro. The count stays at 3: "lost 1", "slow expensive" and
    // "now kept".
    qel::log::write(Level::Off, "t", "an Off record is never written");
    EXPECT_EQ(sink->records.size(), 3u);
}

TEST_F(LogTest, LevelNamesRoundTrip)
{
    for (auto level : { Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace })
        EXPECT_EQ(qel::log::parse_level(qel::log::level_name(level)), level);
    EXPECT_EQ(qel::log::level_name(Level::Warn), "warn");
    // Names are matched exactly: neither upper case nor a longer word is accepted.
    EXPECT_EQ(qel::log::parse_level("WARN"), std::nullopt);
    EXPECT_EQ(qel::log::parse_level("warning"), std::nullopt);
}

TEST_F(LogTest, ReplacingTheSinkRedirectsRecords)
{
    auto second = std::make_shared<CaptureSink>();
    QEL_LOG_INFO("a", "first");
    qel::log::set_sink(second);
    QEL_LOG_INFO("a", "second");
    // The first sink still holds just its one record, so the second record went to the new sink
    // alone.
    ASSERT_EQ(sink->records.size(), 1u);
    ASSERT_EQ(second->records.size(), 1u);
    EXPECT_EQ(second->records[0].message, "second");
}

// A text from outside that a record prints (a page's address, an engine's message quoting one) keeps its start and its
// end within the bound, however long a page made it.
TEST(LogText, ALongTextKeepsItsStartAndItsEndWithinTheBound)
{
    const size_t bound = qel::log::max_logged_text_length;
    const std::string fits(bound, 'a');
    // A text of exactly the bound comes back unchanged; the case with one character more is cut.
    EXPECT_EQ(qel::log::bounded_text(fits), fits);
    struct Case {
        std::string text;
        std::string starts;
        std::string ends;
    };
    const Case cases[] = {
        { "Error resolving \u201c" + std::string(64000, 'a') + "\u201d: Name or service not known",
            "Error resolving \u201caaa", "aaa\u201d: Name or service not known" },
        { std::string(bound + 1, 'b'), "bbb", "bbb" },
        // Two bytes a character: cut between characters, never inside one.
        { "https://" +
                [] {
                    // Builds 512 * 1024 characters of two bytes each, 1 MiB in all.
                    std::string host;
                    for (int i = 0; i < 512 * 1024; ++i)
                        host += "\u00e9";
                    return host;
                }()
                + "/",
            "https://\u00e9\u00e9", "\u00e9\u00e9/" },
    };
    for (const Case& c : cases) {
        std::string logged = qel::log::bounded_text(c.text);
        // The bound counts characters, not bytes, and includes the ellipsis that marks the cut.
        EXPECT_EQ(qel::utf8::scalar_count(logged), bound) << logged;
        EXPECT_TRUE(qel::utf8::is_valid(logged)) << logged;
        EXPECT_TRUE(logged.starts_with(c.starts)) << logged;
        EXPECT_TRUE(logged.ends_with(c.ends)) << logged;
        EXPECT_NE(logged.find("\u2026"), std::string::npos) << logged;
    }
}

} // namespace
