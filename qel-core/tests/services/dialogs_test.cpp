/*
 * Runs present_dialog in spawned tasks and follows an answer back to the waiting coroutine. In
 * scripted mode a dialog only waits in the pending list, while in native mode it is also shown
 * through the tree's services. The mode is set before a dialog is spawned, because a change is
 * refused while one is pending. An answer removes the dialog from the pending list at once, but
 * the tests drain the main queue before they look for it in the task's result.
 */
#include "qel_base_testing/env_guard.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core_testing/fixture.hpp"

#include <gtest/gtest.h>

using namespace qel_core;
using namespace qel_core::testing;
using namespace qel_core::present;

namespace {

// spec is moved into the coroutine, but out stays a reference, so the caller's optional must
// outlive the task. It is assigned only after the await resumes; an empty optional means that no
// answer was delivered.
qel::Task<void> ask(DialogSpec spec, std::optional<present::DialogAnswer>& out)
{
    out = co_await present_dialog(std::move(spec));
}

DialogSpec confirm(std::string title)
{
    return dialog::Alert { std::move(title),
        { { "Cancel", ButtonRole::Cancel }, { "Delete", ButtonRole::Destructive } }, std::nullopt, 0 };
}

} // namespace

TEST(Dialogs, ModeComesFromTheEnvironment)
{
    qel::testing::EnvGuard env;
    struct Case {
        std::optional<std::string> value;
        bool scripted;
    };
    // Only the exact text "scripted" counts: other case, a trailing space, an empty value and an
    // unset variable all give false.
    for (const Case& c : { Case { "scripted", true }, Case { "Scripted", false }, Case { "", false },
             Case { std::nullopt, false }, Case { "scripted ", false } }) {
        if (c.value)
            env.set("QEL_TEST_DIALOGS", *c.value);
        else
            env.unset("QEL_TEST_DIALOGS");
        run_fresh([&] { EXPECT_EQ(dialog_mode(), c.scripted) << c.value.value_or("(unset)"); });
    }
}

TEST(Dialogs, ScriptedAnswersCompleteTheAwaitingTask)
{
    install_queue_posters();
    run_fresh([] {
        clear_queues();
        install_executor_spawner();
        ASSERT_TRUE(set_dialog_mode(true));
        RecordingTree& tree = install_recording_tree();
        std::optional<present::DialogAnswer> first;
        std::optional<present::DialogAnswer> second;
        spawn_local_task(ask(confirm("first"), first));
        spawn_local_task(ask(dialog::Prompt { "second", std::nullopt, "", "", "OK", "Cancel" }, second));
        EXPECT_TRUE(tree.services.presented_dialogs.empty());

        auto pending = pending_dialog();
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->first, 1u);
        EXPECT_EQ(std::get<dialog::Alert>(pending->second).title, "first");
        EXPECT_FALSE(set_dialog_mode(false));
        EXPECT_EQ(set_dialog_mode(false).error(), mode_change_refused);
        EXPECT_TRUE(set_dialog_mode(true)); // the mode it already has

        // Answers are matched by dialog id, numbered from 1 in the order of presenting. The first
        // answer settles dialog 1, so a second one for the same id is refused before the queue is
        // even drained.
        EXPECT_TRUE(respond_dialog_scripted(1, answer::ButtonChosen { 1 }));
        EXPECT_FALSE(respond_dialog_scripted(1, answer::ButtonChosen { 0 })); // no longer pending
        drain_main_queue();
        EXPECT_EQ(first, present::DialogAnswer(answer::ButtonChosen { 1 }));
        EXPECT_EQ(pending_dialog()->first, 2u);
        EXPECT_TRUE(respond_dialog_scripted(2, answer::TextEntered { "hello" }));
        drain_main_queue();
        EXPECT_EQ(second, present::DialogAnswer(answer::TextEntered { "hello" }));
        EXPECT_FALSE(pending_dialog());
        // Scripted dialogs were never shown, so answering them leaves nothing for the tree to
        // dismiss.
        EXPECT_TRUE(tree.services.dismissed_dialogs.empty());
        EXPECT_TRUE(set_dialog_mode(false));
    });
}

TEST(Dialogs, NativeDialogsAreShownAndAnsweredThroughThePump)
{
    install_queue_posters();
    run_fresh([] {
        clear_queues();
        install_executor_spawner();
        ASSERT_TRUE(set_dialog_mode(false));
        RecordingTree& tree = install_recording_tree();
        std::optional<present::DialogAnswer> first;
        std::optional<present::DialogAnswer> second;
        spawn_local_task(ask(confirm("a"), first));
        spawn_local_task(ask(dialog::OpenFile { "b", {}, 1 }, second));
        EXPECT_EQ(tree.services.presented_dialogs, (std::vector<uint64_t> { 1, 2 }));
        EXPECT_EQ(set_dialog_mode(true).error(), mode_change_refused);

        // The toolkit's answer arrives as a native event; the harness's answer also dismisses the shown dialog.
        inject_untargeted(tree::event::DialogResult { std::vector<std::string> { "/tmp/x" }, 2 });
        EXPECT_TRUE(respond_dialog_scripted(1, answer::Dismissed {}));
        // Only dialog 1 needs dismissing: dialog 2 was answered by the toolkit's own event, out of
        // presenting order.
        EXPECT_EQ(tree.services.dismissed_dialogs, (std::vector<uint64_t> { 1 }));
        inject_untargeted(tree::event::DialogResult { tree::PlainAnswer { 0 }, 1 }); // late: dropped
        drain_main_queue();
        EXPECT_EQ(first, present::DialogAnswer(answer::Dismissed {}));
        EXPECT_EQ(second, present::DialogAnswer(answer::FilesChosen { { "/tmp/x" } }));
        respond_dialog(99, answer::Dismissed {}); // never presented: nothing
        EXPECT_TRUE(set_dialog_mode(true));
    });
}

TEST(Dialogs, DroppingTheAwaitDismissesAndResolvesTheDialog)
{
    install_queue_posters();
    run_fresh([] {
        clear_queues();
        install_executor_spawner();
        ASSERT_TRUE(set_dialog_mode(false));
        RecordingTree& tree = install_recording_tree();
        std::optional<present::DialogAnswer> answer;
        uint64_t task = spawn_local_task(ask(confirm("dropped"), answer));
        ASSERT_TRUE(pending_dialog());
        // Cancelling destroys the suspended await, which takes the dialog off the pending list and
        // dismisses it on screen without a queue drain. The coroutine never gets past co_await, so
        // answer stays empty.
        cancel_task(task);
        EXPECT_FALSE(pending_dialog());
        EXPECT_EQ(tree.services.dismissed_dialogs, (std::vector<uint64_t> { 1 }));
        EXPECT_TRUE(set_dialog_mode(true));
        EXPECT_FALSE(answer);
    });
}
