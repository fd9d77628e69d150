// The application shell's pure parts: identity, command line, renderer collection.
#include "qel_base/log.hpp"
#include "qel_toolkit_gtk/shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk;

TEST(Shell, ApplicationIdComesFromTheEnvironment)
{
    unsetenv("QEL_APP_ID");
    EXPECT_EQ(application_id(), "dev.brimholt.qel.app");
    setenv("QEL_APP_ID", "org.example.Test", 1);
    EXPECT_EQ(application_id(), "org.example.Test");
    setenv("QEL_APP_ID", "bad\xff", 1);
    EXPECT_EQ(application_id(), "dev.brimholt.qel.app");
    unsetenv("QEL_APP_ID");
}

TEST(Shell, GLibSeesItemsOnlyAfterTheSeparator)
{
    EXPECT_EQ(gtk_command_line({}), (std::vector<std::string> { "qel" }));
    EXPECT_EQ(gtk_command_line({ "https://a.test/", "--weird" }),
        (std::vector<std::string> { "qel", "--", "https://a.test/", "--weird" }));
}

struct Captured final : qel::log::Sink {
    std::vector<std::string> lines;
    void write(const qel::log::Record& record) override
    {
        lines.push_back(std::string(record.target) + ": " + std::string(record.message));
    }
};

RendererEntry first()
{
    return { "qel.piece.stepper", nullptr, nullptr, nullptr, nullptr };
}
RendererEntry second()
{
    RendererEntry entry { "qel.piece.stepper", nullptr, nullptr, nullptr, nullptr };
    entry.unmount = [](GtkWidget*) {};
    return entry;
}
RendererEntry other()
{
    return { "qel.piece.combobox", nullptr, nullptr, nullptr, nullptr };
}

TEST(Shell, ADuplicateRendererKeepsTheLaterEntryAndIsReported)
{
    auto sink = std::make_shared<Captured>();
    qel::log::set_sink(sink);
    setenv("QEL_GRESOURCE", "/nonexistent/bundle.gresource", 1); // missing: quietly skipped
    const RendererFactory table[] = { first, other, second };
    RendererRegistry registry = collect_renderers(table);
    unsetenv("QEL_GRESOURCE");
    qel::log::set_sink(nullptr);
    EXPECT_EQ(registry.entries.size(), 2u);
    ASSERT_NE(registry.find("qel.piece.stepper"), nullptr);
    EXPECT_TRUE(bool(registry.find("qel.piece.stepper")->unmount));
    EXPECT_EQ(sink->lines,
        (std::vector<std::string> {
            "qel_spec: duplicate renderer for piece kind qel.piece.stepper — later registration wins" }));
}

} // namespace
