// A read of a gone signal stops at the reader's call site, whichever entry point it went through.
#include "qel_reactive/binding.hpp"
#include "qel_reactive/derived_value.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/signal.hpp"
#include "test_support.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace qel_reactive {
namespace {

using testing::on_fresh_thread;

struct ReadStop {
    std::string text;
    SourceLocation at;
};

// Runs a read that must stop; answers the stop's text and the site it is reported at.
template<typename F> ReadStop read_stop(F&& read)
{
    try {
        read();
    } catch (const qel::Panic& panic) {
        EXPECT_TRUE(panic.location()) << panic.text();
        return { panic.text(), panic.location().value_or(SourceLocation {}) };
    }
    ADD_FAILURE() << "the read did not stop";
    return {};
}

TEST(ReadSite, DisposedReadsStopAtTheCallersSite)
{
    on_fresh_thread([] {
        NodeKey scope = create_child_owner();
        Signal<int> gone = with_owner(scope, [] { return create_signal(1); });
        Binding<int> binding(gone);
        NodeKey holder_scope = create_child_owner();
        DerivedValue<int> derived
            = with_owner(holder_scope, [&] { return DerivedValue<int>::from_signal(create_signal(2)); });
        dispose_owner(scope);
        dispose_owner(holder_scope);

        const std::string text = "qel-reactive: read of disposed Signal created at "
            + format_location(gone.created_at()) + " (use try_with in closures that can outlive their scope)";
        auto check = [&](const char* entry, const ReadStop& stop, uint_least32_t line) {
            SCOPED_TRACE(entry);
            EXPECT_EQ(stop.text, text);
            EXPECT_EQ(std::string(stop.at.file_name()), SourceLocation::current().file_name());
            EXPECT_EQ(stop.at.line(), line);
        };
        // Each read sits on the line that names it.
        check("get", read_stop([&] { (void)gone.get(); }), __LINE__);
        check("with", read_stop([&] { (void)gone.with([](const int& v) { return v; }); }), __LINE__);
        check("get_untracked", read_stop([&] { (void)gone.get_untracked(); }), __LINE__);
        check("binding", read_stop([&] { (void)binding.get(); }), __LINE__);

        // A gone holder of a derived value names the holder's creation, still at the reader's site.
        ReadStop holder = read_stop([&] { (void)derived.get(); });
        EXPECT_EQ(holder.at.line(), __LINE__ - 1);
        EXPECT_NE(holder.text.find(format_location(derived.created_at())), std::string::npos);
    });
}

} // namespace
} // namespace qel_reactive
