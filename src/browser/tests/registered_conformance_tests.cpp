#include "browser/tests/registered_conformance_tests.hpp"

#include "qel_core/tree/access.hpp"
#include "qel_script/conformance.hpp"
#include "qel_script/executor.hpp"

#include <memory>
#include <string>
#include <vector>

namespace qelapp::browser {

namespace {

namespace cs = qel_script::case_step;
using qel_script::CaseDriver;
using qel_script::CaseFuture;
using qel_script::CaseResult;

// A new tab, an address typed and submitted, and the tab showing the fixture page in its web view.
qel::Task<CaseResult> new_tab_loads_an_address(CaseDriver driver)
{
    // Case steps and their futures are named before they are awaited: temporaries inside an await are not safe with
    // this compiler.
    std::vector<qel_script::CaseStep> steps { cs::Tap { "tab_new" }, cs::AssertVisible { "start_page:2" },
        cs::Screenshot { "new-tab" }, cs::Focus { "address" }, cs::Input { "address", "example.com" },
        cs::Submit { "address" } };
    for (const auto& step : steps) {
        CaseFuture run = qel_script::case_driver_run(driver, step);
        CaseResult done = co_await *run;
        if (!done)
            co_return done;
    }
    // The tab's web view replaces its start page once the load has begun; a first load starts the web process,
    // which can outlast one step's five seconds.
    CaseResult shown;
    for (int attempt = 0; attempt < 8; ++attempt) {
        CaseFuture check = qel_script::case_driver_run(driver, cs::AssertVisible { "webview:2" });
        shown = co_await *check;
        if (shown)
            break;
    }
    if (!shown)
        co_return shown;
    std::vector<qel_script::CaseStep> checks { cs::AssertMissing { "start_page:2" },
        cs::AssertText { "address", "example.com" } };
    for (const auto& step : checks) {
        CaseFuture check = qel_script::case_driver_run(driver, step);
        CaseResult done = co_await *check;
        if (!done)
            co_return done;
    }
    CaseFuture shot = qel_script::case_driver_run(driver, cs::Screenshot { "loaded" });
    co_return co_await *shot;
}

// Fails on purpose, so a run shows how a failed case reports itself.
qel::Task<CaseResult> missing_element_fails(CaseDriver driver)
{
    CaseFuture check = qel_script::case_driver_run(driver, cs::AssertVisible { "no_such_element" });
    co_return co_await *check;
}

// Declares a slider's role on the new-tab button once it is shown. GTK fixes a widget's role when the widget joins a
// window, so the button goes on saying it is a button: the accessibility audit has a mismatch to find in the live
// window.
qel::Task<CaseResult> late_role_stays_unmet(CaseDriver driver)
{
    CaseFuture shown = qel_script::case_driver_run(driver, cs::AssertVisible { "tab_new" });
    CaseResult visible = co_await *shown;
    if (!visible)
        co_return visible;
    std::optional<qel_core::tree::NodeId> button = qel_script::find_node_by_id("tab_new");
    if (!button)
        co_return std::unexpected(std::string("no tab_new"));
    qel_core::tree::AccessibleProps slider;
    slider.role = qel_core::tree::AccessibleRole::Slider;
    qel_core::tree::with_tree(
        [&](qel_core::tree::NativeTree& tree) { tree.set_accessibility(*button, std::move(slider)); });
    co_return CaseResult {};
}

} // namespace

void register_program_conformance_tests()
{
    qel_script::TestEntry loads;
    loads.name = "new-tab-loads-an-address";
    loads.headless = true;
    loads.timeout_secs = 90;
    loads.body = qel::SharedFn<CaseFuture(CaseDriver)>([](CaseDriver driver) -> CaseFuture {
        return std::make_unique<qel::Task<CaseResult>>(new_tab_loads_an_address(std::move(driver)));
    });
    qel_script::register_test(std::move(loads));

    qel_script::TestEntry fails;
    fails.name = "missing-element-fails";
    fails.headless = true;
    fails.body = qel::SharedFn<CaseFuture(CaseDriver)>([](CaseDriver driver) -> CaseFuture {
        return std::make_unique<qel::Task<CaseResult>>(missing_element_fails(std::move(driver)));
    });
    qel_script::register_test(std::move(fails));

    qel_script::TestEntry late_role;
    late_role.name = "late-role-stays-unmet";
    late_role.headless = true;
    late_role.body = qel::SharedFn<CaseFuture(CaseDriver)>([](CaseDriver driver) -> CaseFuture {
        return std::make_unique<qel::Task<CaseResult>>(late_role_stays_unmet(std::move(driver)));
    });
    qel_script::register_test(std::move(late_role));
}

} // namespace qelapp::browser
