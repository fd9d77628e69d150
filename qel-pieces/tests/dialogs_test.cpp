/*
 * Drives the dialog tasks by hand: a task is polled once so that it presents its dialog, the
 * pending dialog is answered through the present layer, and a second poll takes the result. A task
 * does nothing before its first poll and must not be polled after it has finished. The dialog
 * mode, set first in each test that polls a task, decides whether the dialog also reaches the
 * tree's services or is only recorded as pending. Conversion of file URIs to paths and the default
 * open request are checked without any polling.
 */
#include "leaf_fixture.hpp"

#include "qel_pieces/kinds/dialog_tasks.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::leaf_testing;
namespace present = qel_core::present;

namespace {

// Counts wake-ups. The waker refers to this object, so it must outlive every waker that a pending
// task may still hold.
struct Polled {
    int wakes { 0 };
};

template<typename T> qel::Poll<T> poll_once(qel::Future<T>& task, Polled& polled)
{
    qel::Waker waker = qel::Waker::from_fn([&polled] { ++polled.wakes; });
    qel::Context cx(waker);
    return task.poll(cx);
}

// Polls the task once (it presents), answers the dialog it presented, and polls it again.
template<typename T> T answer_with(qel::Future<T>& task, present::DialogAnswer answer)
{
    // Declared before the first poll and kept through the second, because answering the dialog
    // calls the waker left by the first.
    Polled polled;
    EXPECT_TRUE(poll_once(task, polled).is_pending());
    auto shown = present::pending_dialog();
    EXPECT_TRUE(shown);
    present::respond_dialog(shown->first, std::move(answer));
    // The answer must wake the task exactly once; without a wake, a real executor would never poll
    // it again.
    EXPECT_EQ(polled.wakes, 1);
    qel::Poll<T> done = poll_once(task, polled);
    EXPECT_TRUE(done.is_ready());
    return done.take();
}

ConfirmRequest delete_request(bool destructive)
{
    // The confirming label comes before the cancelling one here, but the dialog shows them the
    // other way round.
    return { "Delete?", "Delete", "Keep", std::string("It cannot be undone."), destructive };
}

} // namespace

TEST(DialogTasks, OnlyTheConfirmButtonConfirms)
{
    // Button 1 is the confirming one and button 0 cancels. Entered text "1" must not be taken for
    // a button index, so any other kind of answer counts as a refusal.
    const std::pair<present::DialogAnswer, bool> cases[] = {
        { present::answer::ButtonChosen { 1 }, true },
        { present::answer::ButtonChosen { 0 }, false },
        { present::answer::Dismissed {}, false },
        { present::answer::TextEntered { "1" }, false },
    };
    for (const auto& [answer, confirmed] : cases) {
        with_leaf_tree([&](LeafTree&, NodeId) {
            ASSERT_TRUE(present::set_dialog_mode(true));
            auto task = dialog_task_box(delete_request(false));
            EXPECT_EQ(answer_with(*task, answer), confirmed);
        });
    }
}

TEST(DialogTasks, TheConfirmationShowsCancelThenConfirmWithItsRole)
{
    for (bool destructive : { false, true }) {
        with_leaf_tree([&](LeafTree& tree, NodeId) {
            // With false the dialog goes to the services as well, where its id can be compared
            // with the pending one.
            ASSERT_TRUE(present::set_dialog_mode(false));
            auto task = dialog_task_box(delete_request(destructive));
            // Nothing is presented before the first poll.
            EXPECT_FALSE(present::pending_dialog());
            Polled polled;
            EXPECT_TRUE(poll_once(*task, polled).is_pending());
            auto shown = present::pending_dialog();
            ASSERT_TRUE(shown);
            EXPECT_EQ(tree.services.presented_dialogs, std::vector<uint64_t> { shown->first });
            const auto& alert = std::get<present::dialog::Alert>(shown->second);
            EXPECT_EQ(alert.title, "Delete?");
            EXPECT_EQ(alert.message, std::optional<std::string>("It cannot be undone."));
            ASSERT_EQ(alert.buttons.size(), 2u);
            EXPECT_EQ(alert.buttons[0], (present::DialogButton { "Keep", present::ButtonRole::Cancel }));
            EXPECT_EQ(alert.buttons[1].label, "Delete");
            // The destructive flag changes only the role of the confirming button; the cancel
            // button keeps its role in both runs.
            EXPECT_EQ(
                alert.buttons[1].role, destructive ? present::ButtonRole::Destructive : present::ButtonRole::Default);
            // Still waiting: polling again stays pending.
            EXPECT_TRUE(poll_once(*task, polled).is_pending());
        });
    }
}

TEST(DialogTasks, ScriptedDialogsAreRecordedButNotShown)
{
    with_leaf_tree([](LeafTree& tree, NodeId) {
        ASSERT_TRUE(present::set_dialog_mode(true));
        auto task = dialog_task_box(delete_request(false));
        Polled polled;
        EXPECT_TRUE(poll_once(*task, polled).is_pending());
        // The dialog is still pending, so a script can answer it, although the services were never
        // asked to present it.
        EXPECT_TRUE(present::pending_dialog());
        EXPECT_TRUE(tree.services.presented_dialogs.empty());
    });
}

TEST(DialogTasks, FileAndPromptTasksTakeOnlyTheirKindOfAnswer)
{
    with_leaf_tree([](LeafTree&, NodeId) {
        ASSERT_TRUE(present::set_dialog_mode(true));
        FileRequest request { "Open", { { "Images", { "png", "jpg" } } } };
        auto one = open_file_task_box(request);
        Polled polled;
        EXPECT_TRUE(poll_once(*one, polled).is_pending());
        auto shown = present::pending_dialog();
        const auto& open = std::get<present::dialog::OpenFile>(shown->second);
        EXPECT_EQ(open.allow_multiple, 0);
        ASSERT_EQ(open.filters.size(), 1u);
        // The extensions in the request become glob patterns: "png" turns into "*.png".
        EXPECT_EQ(open.filters[0].patterns, (std::vector<std::string> { "*.png", "*.jpg" }));
        present::respond_dialog(shown->first, present::answer::FilesChosen { { "/a", "/b" } });
        // The single-file task takes the first of several chosen paths and ignores the rest.
        EXPECT_EQ(poll_once(*one, polled).take(), std::optional<std::string>("/a"));

        auto empty = open_file_task_box(request);
        // Choosing no files gives the single-file task no value, the same as a refusal; the
        // multi-file task reports a dismissal as an empty list.
        EXPECT_EQ(answer_with(*empty, present::answer::FilesChosen {}), std::nullopt);
        auto several = open_files_task_box(request);
        EXPECT_EQ(answer_with(*several, present::answer::FilesChosen { { "/a", "/b" } }),
            (std::vector<std::string> { "/a", "/b" }));
        auto cancelled = open_files_task_box(request);
        EXPECT_TRUE(answer_with(*cancelled, present::answer::Dismissed {}).empty());

        auto prompt = prompt_task_box(present::dialog::Prompt { "Name", std::nullopt, "", "", "OK", "Cancel" });
        EXPECT_EQ(answer_with(*prompt, present::answer::TextEntered { "Ada" }), std::optional<std::string>("Ada"));
        auto refused = prompt_task_box(present::dialog::Prompt { "Name", std::nullopt, "", "", "OK", "Cancel" });
        EXPECT_EQ(answer_with(*refused, present::answer::ButtonChosen { 0 }), std::nullopt);
    });
}

TEST(DialogTasks, ATaskDroppedUnpolledShowsNothingAndAFinishedOneMustNotBePolled)
{
    with_leaf_tree([](LeafTree& tree, NodeId) {
        ASSERT_TRUE(present::set_dialog_mode(false));
        {
            // Destroyed at the end of this block without a poll, so no dialog may appear.
            auto unpolled = dialog_task_box(delete_request(false));
        }
        EXPECT_FALSE(present::pending_dialog());
        EXPECT_TRUE(tree.services.presented_dialogs.empty());
        auto task = dialog_task_box(delete_request(false));
        answer_with(*task, present::answer::ButtonChosen { 1 });
        Polled polled;
        // Polling a finished task is a programming error that stops with a message, and does not
        // return the old result again.
        EXPECT_EQ(stop_text([&] { poll_once(*task, polled); }), "qel dialog task: polled after it finished");
    });
}

TEST(DialogTasks, FileUrisBecomeLocalPaths)
{
    // Escapes are decoded, so "%20" becomes a space, and a localhost host is dropped. An encoded
    // NUL, another scheme or a file URI with no path gives no result, while text that is not a URI
    // passes through unchanged.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        { "file:///home/ada/My%20Notes.txt", "/home/ada/My Notes.txt" },
        { "file://localhost/tmp/a", "/tmp/a" },
        { "https://example.org/a", std::nullopt },
        { "/plain/path", "/plain/path" },
        { "://", std::nullopt },
        { "", "" },
        { "file:///a%00b", std::nullopt },
        { "file://", std::nullopt },
    };
    for (const auto& [text, path] : cases)
        EXPECT_EQ(file_uri_to_path(text), path) << text;
}

TEST(DialogTasks, TheOpenRequestIsTitledInTheCurrentLocale)
{
    with_leaf_tree([](LeafTree&, NodeId) {
        FileRequest request = open_label();
        // Checks only that a title is present, so the test holds in whichever locale is current.
        EXPECT_FALSE(request.title.empty());
        EXPECT_TRUE(request.filters.empty());
    });
}
