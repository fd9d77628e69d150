/*
 * Runs the `a11y_audit` script step from its JSON text to its reply, against a tree whose
 * accessibility records the test writes itself. Each record pairs declared properties with a
 * native state, and the audit reports the places where the two disagree. The records reach the
 * audit through the installed tree, so a test fills in the tree and installs it before running the
 * step. A disagreement gives a final failure, while an id that matches no record gives a retryable
 * one.
 */
#include "qel_core/tree/access.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_script/executor.hpp"
#include "qel_script_protocol/step_decode.hpp"

#include <gtest/gtest.h>

namespace qel_script {
namespace {

namespace tree = qel_core::tree;

// A recording tree whose accessibility records the test writes: what the framework set beside what the widget says.
class AuditedTree : public qel_core::testing::RecordingTree {
public:
    std::vector<tree::IdentifiedNode> records;
    std::vector<tree::IdentifiedNode> identified_nodes() override { return records; }
};

using Role = tree::AccessibleRole;

// The third field is the same for every record, so rows can differ only in id, declared properties
// and native state.
tree::IdentifiedNode audited(std::string id, tree::AccessibleProps declared, tree::NativeState native)
{
    return { std::move(id), std::move(declared), "qel.button", std::move(native) };
}

// `level` goes into `role_detail`; with `Role::Heading` and 2, a finding prints the role as
// `Heading(2)`.
tree::AccessibleProps declared_props(
    Role role, std::optional<std::string> label, std::optional<std::string> value = std::nullopt, uint8_t level = 0)
{
    tree::AccessibleProps props;
    props.role = role;
    props.role_detail = level;
    props.label = std::move(label);
    props.value_text = std::move(value);
    return props;
}

// `presence_known` and `identifier` keep their defaults here. A row that wants the identifier
// compared has to set both, as `placed` does below.
tree::NativeState native_props(
    Role role, std::optional<std::string> label, std::optional<std::string> value = std::nullopt, uint8_t level = 0)
{
    tree::NativeState state;
    state.visible = true;
    state.role = role;
    state.role_detail = level;
    state.label = std::move(label);
    state.value = std::move(value);
    return state;
}

// Going through the JSON reader covers the step's written form too, including its optional `id`.
StepReply run_audit(const char* json)
{
    auto step = qel_script_protocol::deserialize_step(json);
    EXPECT_TRUE(step) << json;
    return case_runner(*step, 1);
}

TEST(A11yAudit, ComparesWhatWasSetWithWhatTheWidgetReports)
{
    struct Case {
        const char* name;
        tree::IdentifiedNode record;
        const char* finding; // none: the record agrees
    };
    // Role and label are left undeclared in the rows that use these two states, so the identifier
    // is the one thing that can disagree. `hidden` is copied after `placed` is complete, which
    // leaves visibility as the sole difference between them.
    tree::NativeState placed = native_props(Role::Button, "Save");
    placed.presence_known = true;
    placed.identifier = "other";
    tree::NativeState hidden = placed;
    hidden.visible = false;
    // A declared property that is unset is not compared, whatever the widget reports. The reverse
    // differs by property: a native role of `Unset` is let through, but a missing native label is
    // a finding, as `None ≠ expected "Go"` shows. Heading 2 against heading 1 agrees because the
    // level is left out of the comparison.
    const Case cases[] = {
        { "agreeing", audited("save", declared_props(Role::Button, "Save"), native_props(Role::Button, "Save")),
            nullptr },
        { "label missing natively",
            audited("go", declared_props(Role::Button, "Go"), native_props(Role::Button, std::nullopt)),
            "go: label None ≠ expected \"Go\"" },
        { "label differs", audited("go", declared_props(Role::Unset, "Go"), native_props(Role::Button, "Go!")),
            "go: label Some(\"Go!\") ≠ expected \"Go\"" },
        { "nothing declared",
            audited("plain", declared_props(Role::Unset, std::nullopt), native_props(Role::TextBox, "x")), nullptr },
        { "role differs",
            audited("vol", declared_props(Role::Slider, std::nullopt), native_props(Role::Meter, std::nullopt)),
            "vol: role Meter ≠ expected Slider" },
        { "role unknown natively",
            audited("vol", declared_props(Role::Slider, std::nullopt), native_props(Role::Unset, std::nullopt)),
            nullptr },
        { "heading level not compared",
            audited("title", declared_props(Role::Heading, std::nullopt, std::nullopt, 2),
                native_props(Role::Heading, std::nullopt, std::nullopt, 1)),
            nullptr },
        { "heading for a button",
            audited("title", declared_props(Role::Heading, std::nullopt, std::nullopt, 2),
                native_props(Role::Button, std::nullopt)),
            "title: role Button ≠ expected Heading(2)" },
        { "value differs",
            audited("vol", declared_props(Role::Unset, std::nullopt, "50%"),
                native_props(Role::Slider, std::nullopt, "5%")),
            "vol: value Some(\"5%\") ≠ expected \"50%\"" },
        { "identifier compared when presence is known",
            audited("save", declared_props(Role::Unset, std::nullopt), placed),
            "save: native identifier Some(\"other\") ≠ \"save\"" },
        { "identifier of a hidden widget not compared",
            audited("save", declared_props(Role::Unset, std::nullopt), hidden), nullptr },
    };
    for (const Case& c : cases) {
        qel_core::testing::run_fresh([&] {
            auto owned = std::make_unique<AuditedTree>();
            owned->records = { c.record };
            tree::install_tree(std::move(owned));
            StepReply reply = run_audit(R"({"op":"a11y_audit"})");
            // The `return` below leaves the lambda and not the loop, so the remaining rows still
            // run.
            if (!c.finding) {
                EXPECT_TRUE(reply.ok) << c.name << ": " << reply.error.value_or("");
                EXPECT_FALSE(reply.data) << c.name;
                return;
            }
            EXPECT_FALSE(reply.ok) << c.name;
            // Repeating the step would not be asked for here, unlike the unknown id in the next
            // test.
            EXPECT_FALSE(reply.retryable) << c.name;
            EXPECT_EQ(reply.error.value_or(""), "a11y_audit: " + std::string(c.finding)) << c.name;
        });
    }
}

TEST(A11yAudit, FindingsJoinInOrderAndAnIdNarrowsTheAudit)
{
    qel_core::testing::run_fresh([] {
        auto owned = std::make_unique<AuditedTree>();
        // Taken while the pointer still owns the tree; moving the pointer later does not move the
        // tree itself.
        AuditedTree& made = *owned;
        made.records = {
            audited("a", declared_props(Role::Button, "A", "on"), native_props(Role::Switch, "B", std::nullopt)),
            audited("b", declared_props(Role::Button, "Fine"), native_props(Role::Button, "Fine")),
        };
        tree::install_tree(std::move(owned));
        // Record "a" disagrees three times and its findings come out as role, label, value, joined
        // by "; ". Record "b" agrees and adds nothing. `Role::Switch` is printed as `Toggle`.
        StepReply all = run_audit(R"({"op":"a11y_audit"})");
        EXPECT_EQ(all.error.value_or(""),
            "a11y_audit: a: role Toggle ≠ expected Button; a: label Some(\"B\") ≠ expected \"A\"; a: value None ≠ "
            "expected \"on\"");
        // Record "a" is still in the tree with its three findings, so success here proves that the
        // id kept it out.
        EXPECT_TRUE(run_audit(R"({"op":"a11y_audit","id":"b"})").ok);
        StepReply missing = run_audit(R"({"op":"a11y_audit","id":"gone"})");
        EXPECT_FALSE(missing.ok);
        EXPECT_TRUE(missing.retryable);
        EXPECT_EQ(missing.error.value_or(""), "a11y_audit: no element \"gone\"");
    });
}

} // namespace
} // namespace qel_script
