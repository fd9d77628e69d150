// Shared fixture of the display tests: runs the real application under Xvfb and gives each test body the main window
// and the installed tree.
#pragma once

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_spec/placeholder.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/icons.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/qel_cell.hpp"
#include "qel_toolkit_gtk/qel_fixed.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "main_loop.hpp"

#include <algorithm>

namespace qel_toolkit_gtk::display_testing {

using namespace qel_toolkit_gtk;
using qel_core::tree::EventPayload;
using qel_core::tree::NativeTree;
using qel_core::tree::with_tree;
namespace event = qel_core::tree::event;

// The tree pointer is borrowed: the installed tree belongs to the framework and is dropped when
// the body has returned, so nothing taken from it may be used after that.
struct App {
    std::shared_ptr<ShellRecord> shell;
    GtkWindow* window { nullptr };
    GtkTree* tree { nullptr };
    std::vector<std::pair<uint64_t, EventPayload>> events; // every event the toolkit dispatched
    NodeId root() { return tree->main_root(); }
    // The node must be one the tree knows, as the lookup's result is used without a check.
    GtkWidget* widget(NodeId node) { return tree->node(node)->widget.gtk(); }
};

// Runs the real application; `body` runs on the main loop once the main window is up, then the application quits.
inline void run_app(const std::string& name, std::function<void(App&)> body)
{
    setenv("QEL_APP_ID", ("dev.brimholt.qel.test." + name).c_str(), 1);
    WindowOptions options;
    options.title = "qel test";
    options.width = 400;
    options.height = 300;
    // Both locals are captured by reference in callbacks that run inside the main loop, so they
    // must outlive the run_gtk_application call below.
    App app;
    bool ran = false;
    run_gtk_application({}, options, [&](std::shared_ptr<ShellRecord> shell, GtkWindow* window, double usable) {
        app.shell = shell;
        app.window = window;
        auto tree = std::make_unique<GtkTree>(make_gtk_backend(shell), widget_ref(shell->main_content), 400, usable);
        // Taken before the move, since the unique_ptr is empty once the tree is installed.
        app.tree = tree.get();
        qel_core::tree::install_tree(std::move(tree));
        toolkit_set_event_handler([&app](uint64_t node, EventPayload payload) {
            // The payload is recorded as a copy first, because delivering it moves it away. A test
            // therefore finds the event in the list even when a handler reacts to it at once.
            app.events.emplace_back(node, payload);
            qel_core::tree::deliver_backend_event(node, std::move(payload));
        });
        // Keeps the window valid until the idle callback has run, which gives the reference back
        // as its last step.
        g_object_ref(window);
        // The body is posted instead of called, so start-up can finish and return to the main loop
        // before the test begins.
        post_idle_once([&, window] {
            spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
            // A failed ASSERT in the body returns only from the body, so the teardown below still
            // runs and the application still quits.
            body(app);
            ran = true;
            // The handler goes first because it delivers into the tree that the next line removes.
            toolkit_clear_event_handler();
            qel_core::tree::install_tree(nullptr);
            g_application_quit(G_APPLICATION(app.shell->application));
            g_object_unref(window);
        });
    });
    // Catches an application that ended without reaching the body, which would otherwise pass
    // without having checked anything.
    EXPECT_TRUE(ran);
}

// The first widget under `root`, depth first, that `accept` takes.
inline GtkWidget* widget_below(GtkWidget* root, const std::function<bool(GtkWidget*)>& accept)
{
    // A child is tested before its own descendants, and those before its next sibling. The root
    // itself is not offered to the test.
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (accept(child))
            return child;
        if (GtkWidget* found = widget_below(child, accept))
            return found;
    }
    return nullptr;
}

// Whether the object was finalized since the weak reference was set.
struct Watch {
    explicit Watch(gpointer object) { g_weak_ref_init(&ref, object); }
    // The weak reference is registered with the object by its address, so a bytewise copy would
    // not be valid.
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { g_weak_ref_clear(&ref); }
    bool gone()
    {
        // Reading a weak reference returns a new strong one while the object lives. It has to be
        // given back, or the check itself would keep the object from being finalized.
        gpointer object = g_weak_ref_get(&ref);
        if (object)
            g_object_unref(object);
        return !object;
    }
    GWeakRef ref;
};

// Takes no parent, so the caller attaches the node and lays out afterwards. A null layout means
// the plain one.
inline NodeId build(std::string_view kind, qel::ErasedRef props, NodeLayoutRef layout = nullptr)
{
    return with_tree([&](NativeTree& tree) {
        return tree.build_piece(kind, props, layout ? layout : qel_core::tree::plain_layout(), {}, true, false, {});
    });
}

inline void attach(NodeId parent, NodeId child)
{
    with_tree([&](NativeTree& tree) { tree.attach_child(parent, child); });
}

inline void relayout()
{
    // Requests and runs the layout in one go, so that positions and sizes can be checked straight
    // afterwards.
    with_tree([](NativeTree& tree) {
        tree.request_layout();
        tree.run_layout();
    });
}

inline std::vector<std::string> css_classes(GtkWidget* widget)
{
    std::vector<std::string> out;
    // The array and its strings belong to the caller, so the names are copied out before all of it
    // is freed.
    char** classes = gtk_widget_get_css_classes(widget);
    for (char** c = classes; c && *c; ++c)
        out.emplace_back(*c);
    g_strfreev(classes);
    return out;
}

inline bool has_class(GtkWidget* widget, const std::string& name)
{
    auto classes = css_classes(widget);
    return std::find(classes.begin(), classes.end(), name) != classes.end();
}

// A PNG starts with an 8-byte signature, then the header chunk's 4-byte length and 4-byte type,
// which puts the width at byte 16 and the height at byte 20, both big-endian. The bytes 0 0 1 144
// read as 256 + 144 = 400. At least 24 bytes are needed, as nothing checks the length.
inline std::pair<uint32_t, uint32_t> png_size(const std::vector<uint8_t>& png)
{
    auto be32 = [&](size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    return { be32(16), be32(20) };
}

inline LabelProps label_props_of(std::string text)
{
    LabelProps props;
    props.text = std::move(text);
    return props;
}

inline ButtonProps button_props_of(std::string text, ButtonStyle style = {})
{
    ButtonProps props;
    props.text = std::move(text);
    props.style = style;
    return props;
}

// The kind is the position of the payload's type among the alternatives of EventPayload.
inline size_t events_of_kind(const App& app, size_t kind)
{
    return size_t(
        std::count_if(app.events.begin(), app.events.end(), [&](auto& e) { return e.second.index() == kind; }));
}

} // namespace qel_toolkit_gtk::display_testing
