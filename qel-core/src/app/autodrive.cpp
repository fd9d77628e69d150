/*
 * Runs a script of commands separated by semicolons against the installed tree, each written as
 * id:verb:value or shot:path. A command finds its node by id, turns the verb into native events
 * and delivers them before the next command starts, so later commands see the effects of earlier
 * ones. A missing id or a failed snapshot is logged and the script goes on; an unknown verb does
 * nothing. Neither a value nor a path can contain a semicolon.
 */
#include "qel_core/app/autodrive.hpp"

#include "qel_base/file_io.hpp"
#include "qel_base/log.hpp"
#include "qel_base/number_text.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core/tree/typed_ops.hpp"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace qel_core::app {

namespace {

// Finishes tree access after each single event, so the phases of a drag are completed one by one.
void deliver(NodeId node, tree::EventPayload payload)
{
    tree::deliver_native_event(node.word(), std::move(payload));
    tree::finish_tree_access();
}

void run_command(std::string_view command)
{
    std::vector<std::string_view> fields;
    std::string_view rest = command;
    // Splits at the first two colons only, so the value keeps its own: "pad:drag:10:-5" gives
    // "pad", "drag" and "10:-5".
    while (fields.size() < 2) {
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos)
            break;
        fields.push_back(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    fields.push_back(rest);

    if (fields[0] == "shot") {
        std::string path;
        // Taken from the whole command instead of the fields, because a path may contain colons
        // that the split would cut at.
        if (size_t colon = command.find(':'); colon != std::string_view::npos)
            path = std::string(command.substr(colon + 1));
        tree::ImageResult image = tree::tree_capture_window_image();
        if (!image) {
            QEL_LOG_WARN("qel_core", "qel autodrive: snapshot failed: {}", image.error());
            return;
        }
        // Without a path the capture has still run, so a bare "shot" checks that a snapshot can be
        // made.
        if (path.empty())
            return;
        std::string_view bytes(reinterpret_cast<const char*>(image->data()), image->size());
        if (auto written = qel::files::replace_file(path, bytes); !written)
            QEL_LOG_WARN("qel_core", "qel autodrive: snapshot not written to {}: {}", path, written.error().message());
        return;
    }

    auto node = tree::with_tree([&](tree::NativeTree& tree) { return tree.find_by_id(fields[0]); });
    if (!node) {
        QEL_LOG_WARN("qel_core", "qel autodrive: id {} not found", fields[0]);
        return;
    }
    if (fields.size() < 2)
        return;
    std::string_view verb = fields[1];
    std::optional<std::string_view> value;
    // An empty value still counts as given: "name:text:" clears the text, while "name:text" has no
    // value and does nothing.
    if (fields.size() > 2)
        value = fields[2];

    if (verb == "press") {
        deliver(*node, tree::event::Activate {});
    } else if (verb == "tap" || verb == "drag") {
        auto frame = tree::tree_node_frame(*node);
        if (!frame)
            return;
        // The centre in the node's own coordinates: a node 200 wide and 40 high is hit at (100,
        // 20).
        double cx = frame->width / 2, cy = frame->height / 2;
        if (verb == "tap") {
            deliver(*node, tree::event::Tap { cx, cy });
            return;
        }
        double dx = 0, dy = 0;
        if (value) {
            if (size_t colon = value->find(':'); colon != std::string_view::npos) {
                auto x = qel::parse_float(value->substr(0, colon));
                auto y = qel::parse_float(value->substr(colon + 1));
                // Both numbers must parse, otherwise the offset stays zero and the three phases
                // are sent without movement. From (100, 20), "10:-5" ends at (110, 15).
                if (x && y) {
                    dx = *x;
                    dy = *y;
                }
            }
        }
        deliver(*node, tree::event::Drag { cx, cy, 0, 0, tree::GesturePhase::Began });
        deliver(*node, tree::event::Drag { cx + dx, cy + dy, dx, dy, tree::GesturePhase::Changed });
        deliver(*node, tree::event::Drag { cx + dx, cy + dy, dx, dy, tree::GesturePhase::Ended });
    } else if (!value) {
        return;
    } else if (verb == "text") {
        std::string text(*value);
        NodeId target = *node;
        // The node's value is written before the event goes out, so a handler that reads the node
        // finds the new text. Other kinds receive the event alone. The text is copied here and
        // moved only afterwards.
        tree::with_tree([&](tree::NativeTree& tree) {
            auto kind = tree.node_kind(target);
            if (kind == tree::kinds::TextField::name)
                tree::set_kind_value(
                    tree, tree::kind_node<tree::kinds::TextField>(target), tree::TextFieldValue { text, 0 }, 0);
            else if (kind == tree::kinds::TextArea::name)
                tree::set_kind_value(
                    tree, tree::kind_node<tree::kinds::TextArea>(target), tree::TextAreaValue { text }, 0);
        });
        deliver(*node, tree::event::TextChanged { std::move(text) });
    } else if (verb == "value") {
        deliver(*node, tree::event::RangeValue { qel::parse_float(*value).value_or(0) });
    } else if (verb == "toggle") {
        deliver(*node, tree::event::SwitchChanged { uint8_t(*value == "true" ? 1 : 0) });
    } else if (verb == "select") {
        // Text that is not an integer becomes -1, which the cast below turns into the largest
        // uint64_t.
        int64_t index = qel::parse_integer<int64_t>(*value).value_or(-1);
        deliver(*node, tree::event::SelectIndex { uint64_t(index) });
    }
}

} // namespace

void run_autodrive_script(std::string_view script)
{
    // Empty pieces are skipped, so "a:press;;b:press;" runs two commands. Spaces are not trimmed:
    // one after a semicolon becomes part of the id.
    for (size_t start = 0; start <= script.size();) {
        size_t end = script.find(';', start);
        if (end == std::string_view::npos)
            end = script.size();
        std::string_view command = script.substr(start, end - start);
        if (!command.empty())
            run_command(command);
        start = end + 1;
    }
}

} // namespace qel_core::app
