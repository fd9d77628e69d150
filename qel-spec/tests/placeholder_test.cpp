/*
 * This test checks what happens when a piece kind has no renderer: the kind is remembered and a
 * log line is written the first time. A recording sink catches the lines, so the set of kinds and
 * the log output can be compared separately.
 */
#include "qel_base/log.hpp"
#include "qel_spec/placeholder.hpp"

#include <gtest/gtest.h>
#include <memory>

using namespace qel_spec;

namespace {

struct RecordingSink : qel::log::Sink {
    std::vector<std::string> lines;
    void write(const qel::log::Record& record) override
    {
        // Copies the text into owned strings, so the lines can be compared after the log call has
        // returned.
        lines.push_back(std::string(record.target) + ": " + std::string(record.message));
    }
};

} // namespace

// One test: the placeholder set is process-wide and only grows.
TEST(Placeholder, ReportsOncePerKind)
{
    auto sink = std::make_shared<RecordingSink>();
    qel::log::set_sink(sink);
    qel::log::set_max_level(qel::log::Level::Info);
    // This fails if anything in the same process has reported a placeholder earlier.
    EXPECT_TRUE(placeholder_reports().empty());

    report_placeholder("qel.text_area", "gtk");
    report_placeholder("qel.picker", "gtk");
    report_placeholder("qel.picker", "gtk");
    // The kind alone decides what is a repeat, so another toolkit adds neither an entry nor a
    // line.
    report_placeholder("qel.picker", "qt");
    // The reports come back sorted by name, while the sink keeps the order of the calls.
    EXPECT_EQ(placeholder_reports(), (std::vector<std::string> { "qel.picker", "qel.text_area" }));
    EXPECT_EQ(sink->lines,
        (std::vector<std::string> {
            "qel_spec::placeholder: no renderer for piece kind \"qel.text_area\" on gtk — is the piece's gtk feature "
            "enabled? (rendering a placeholder)",
            "qel_spec::placeholder: no renderer for piece kind \"qel.picker\" on gtk — is the piece's gtk feature "
            "enabled? (rendering a placeholder)" }));

    qel::log::set_max_level(qel::log::Level::Error);
    // The level hides the line but not the report: the kind is still recorded.
    report_placeholder("qel.slider", "gtk");
    EXPECT_EQ(sink->lines.size(), 2u);
    EXPECT_EQ(placeholder_reports(), (std::vector<std::string> { "qel.picker", "qel.slider", "qel.text_area" }));

    qel::log::set_max_level(qel::log::Level::Info);
    // The sink is shared by the process, so it is detached before other tests log anything.
    qel::log::set_sink(nullptr);
    EXPECT_TRUE(host_frames_settled());
}
