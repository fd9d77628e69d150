// A backend for tests without a display: widgets are numbered records and every operation answers plainly, so a test
// overrides only what it records.
#pragma once

#include "qel_toolkit_gtk/backend.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel_toolkit_gtk::fakes {

// A WidgetRef shares ownership of this record, so copies of one reference see the same id and the
// same key.
struct PlainWidget {
    int id { 0 };
    // Empty until a key is put. Keeping it in the widget ties the key's lifetime to the widget's.
    std::optional<RowHostKey> row_host_key;
};

// Holds no data of its own: keys are read from and written to the widget record, so separate
// instances agree on them.
class PlainRowHostKeys final : public RowHostKeyStore {
public:
    std::optional<RowHostKey> get(const WidgetRef& host) const override
    {
        // A null host has no key. The cast expects a host that wraps a PlainWidget, as those from
        // PlainBackend::make() do.
        return host ? host.as<PlainWidget>()->row_host_key : std::nullopt;
    }
    void put(const WidgetRef& host, std::optional<RowHostKey> key) override
    {
        // A null host is ignored; putting nullopt clears the stored key.
        if (host)
            host.as<PlainWidget>()->row_host_key = key;
    }
};

class PlainBackend : public Backend {
public:
    // Starts at 1 because id_of answers 0 for a null reference.
    int next_id { 1 };
    // The answer to every measurement, whatever size is proposed; a test can change it between
    // calls.
    qel_core::layout::Size measured { 10, 10 };

    // Numbers follow creation order: the first widget gets 1, the second 2, and next_id is then 3.
    WidgetRef make() { return WidgetRef(std::make_shared<PlainWidget>(PlainWidget { next_id++, std::nullopt })); }
    static int id_of(const WidgetRef& w) { return w ? w.as<PlainWidget>()->id : 0; }

    // Each call makes a fresh widget, even for the same node, and the backend keeps no reference
    // to it.
    WidgetRef realise_node(std::string_view, qel::ErasedRef, uint64_t) override { return make(); }
    void insert_child_widget(const WidgetRef&, const WidgetRef&, uint64_t) override { }
    void remove_child_widget(const WidgetRef&, const WidgetRef&) override { }
    void place_widget(const WidgetRef&, const Rect&, const Animation&) override { }
    void release_widget(WidgetRef) override { }
    // A new store per call loses nothing, since the keys live in the widgets.
    std::shared_ptr<RowHostKeyStore> row_host_keys() override { return std::make_shared<PlainRowHostKeys>(); }
    void unmount_renderer(std::string_view, const WidgetRef&) override { }
    qel_core::layout::Size measure_widget(
        const WidgetRef&, std::string_view, const qel_core::layout::ProposedSize&) override
    {
        return measured;
    }
    std::optional<double> widget_baseline(const WidgetRef&, double, double) override { return std::nullopt; }
    void set_widget_content_size(const WidgetRef&, double, double) override { }
    void apply_widget_update(const WidgetRef&, std::string_view, qel::ErasedBox&, const Animation&) override { }
    void set_widget_opacity(const WidgetRef&, double, const Animation&) override { }
    void set_widget_visible(const WidgetRef&, bool) override { }
    WidgetRef set_label_selectable(const WidgetRef&, bool) override { return nullptr; }
    NativeState read_native_state(const WidgetRef&, std::string_view) override { return {}; }
    bool style_is_dark() override { return false; }
    bool toolkit_animations_enabled() override { return true; }
    void apply_color_scheme(qel_core::tree::ColorScheme) override { }
    // Makes no widget, so a refused window uses up no id.
    OpenWindowAnswer open_window(uint64_t, const WindowOptions&, qel_core::tree::WindowStyle) override
    {
        return NoApplication {};
    }
    void close_window(const WidgetRef&) override { }
    void raise_window(const WidgetRef&) override { }
    void set_window_title(const WidgetRef&, std::string_view) override { }
    void set_default_size(const WidgetRef&, double, double) override { }
    void quit_application() override { }
    void hold_application(bool) override { }
    void open_uri(std::string_view) override { }
    std::vector<qel_core::tree::MonitorRecord> monitors() override { return {}; }
    // The captures fail through the error value, so callers take their failure path unless a test
    // overrides them.
    [[nodiscard]] ImageResult capture_main_window() override { return std::unexpected(std::string("no window")); }
    [[nodiscard]] ImageResult capture_root() override { return std::unexpected(std::string("no window")); }
    [[nodiscard]] ImageResult capture_widget(const WidgetRef&) override
    {
        return std::unexpected(std::string("no window"));
    }
    bool runtime_feature(qel_core::tree::Feature) override { return false; }
};

} // namespace qel_toolkit_gtk::fakes
