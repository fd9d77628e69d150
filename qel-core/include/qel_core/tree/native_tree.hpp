// The one interface through which the framework reaches the toolkit. It owns the node arena of one interface thread;
// framework code never calls it directly but through the tree accessors, which hold it exclusively for one operation.
// An implementation must not call the tree accessors itself: toolkit signals that fire during an operation are
// delivered as native events and pumped after it. 154 operations; the reserved no-op ones are left out.
#pragma once

#include "qel_base/erased.hpp"
#include "qel_core/tree/feature.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_spec/capture.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_core::tree {

// Declares the operations with which the framework builds nodes, lays them out, drives windows,
// lists and images, and reads state back. Nodes are named by plain `NodeId` values; rows, images
// and dialogs by 64-bit integers. Arguments taken by value or shared pointer can be kept by an
// implementation, while references and string views are only borrowed for the call. Apart from the
// destructor, only `native_window_frame` and `list_row_departed` have a body here.
// `NativeTreeDefaults` implements all the pure operations without storing anything, so it can be
// created as it stands, inherits those two bodies, and its queries never reflect earlier setters.
class NativeTree {
public:
    // Virtual so that deleting an implementation through a `NativeTree` pointer runs the
    // implementation's own destructor.
    virtual ~NativeTree() = default;

    // Building and structure.
    virtual NodeId build_piece(std::string_view kind, qel::ErasedRef props, NodeLayoutRef layout,
        const LayoutParams& params, bool realise, bool layout_boundary, NodeKey owner)
        = 0;
    // The parent comes first here and in `attach_child_at`, but second in `reparent`. Both
    // arguments are `NodeId`, so the compiler does not notice a swap.
    virtual void attach_child(NodeId parent, NodeId child) = 0;
    virtual bool reparent(NodeId node, NodeId new_parent) = 0;
    virtual bool backend_flag_a() = 0;
    virtual bool backend_flag_b() = 0;
    virtual void group_windows(std::vector<NodeId> roots) = 0;
    virtual std::vector<NodeId> grouped_windows(NodeId root) = 0;
    // The position is unsigned: a caller that computes -1 passes 2^64 - 1, not a negative index.
    virtual void attach_child_at(NodeId parent, NodeId child, uint64_t position) = 0;
    virtual void reorder_children(NodeId node, std::vector<NodeId> children) = 0;
    virtual void remove_node(NodeId node) = 0;
    virtual bool contains(NodeId node) = 0;

    // Appearance.
    virtual bool is_dark() = 0;
    virtual Rgba system_color(PaletteRole role) = 0;
    virtual bool animations_enabled() = 0;
    virtual void set_color_scheme(ColorScheme scheme) = 0;
    virtual void set_app_setting(const AppSetting& setting) = 0;

    // Handlers, walks and links.
    virtual void add_node_handler(NodeId node, NodeHandler handler) = 0;
    // The list is returned by value, so a caller can walk it while handlers are being added to the
    // same node.
    virtual std::vector<NodeHandler> node_handlers(NodeId node) = 0;
    virtual std::optional<NodeId> native_node_below(NodeId node) = 0;
    virtual std::vector<NodeId> handler_chain(NodeId node) = 0;
    virtual std::optional<NodeId> gesture_target(NodeId node, GestureKind kind) = 0;
    virtual void set_event_parent(NodeId node, NodeId parent) = 0;
    virtual void link_nodes(NodeId node, NodeId other) = 0;
    // Answers a plain id rather than an optional, so there is no separate "not linked" answer; the
    // default implementation gives back the node it was asked about.
    virtual NodeId resolve_link(NodeId node) = 0;

    // Ids and accessibility.
    virtual void set_node_id(NodeId node, std::string id) = 0;
    virtual std::vector<std::string> node_ids() = 0;
    virtual void merge_layout_params(NodeId node, uint64_t packed) = 0;
    virtual void copy_layout_flag(NodeId node, NodeId source) = 0;
    virtual void set_accessibility(NodeId node, AccessibleProps props) = 0;
    // The message is only borrowed for the call. An implementation that speaks it later must copy
    // the text first.
    virtual void announce(std::string_view message, AnnouncePriority priority) = 0;

    // Input and focus.
    virtual void enable_gesture(NodeId node, GestureKind kind) = 0;
    virtual void focus_node(NodeId node, bool focus) = 0;
    // A whole byte, unlike the `bool` of `focus_node`: the type lets through values other than 0
    // and 1, so an implementation cannot assume just those two from the signature.
    virtual void set_focusable(NodeId node, uint8_t focusable) = 0;
    virtual void set_focused(NodeId node, uint8_t focused) = 0;

    // Stored values.
    virtual void set_selected_index(NodeId node, bool present, int64_t index) = 0;
    virtual void set_text_and_value(NodeId node, std::string text, double value) = 0;

    // Menus, toolbars and scrolling.
    virtual void install_menu_bar(std::vector<MenuEntry> menus) = 0;
    // Takes finished entries, whereas `set_context_menu_fn` takes a `MenuFn`; `menu_for_node`
    // answers in terms of the latter type.
    virtual void set_context_menu(NodeId node, std::vector<MenuEntry> entries) = 0;
    virtual bool set_header_items(NodeId node, std::shared_ptr<HeaderItems> items) = 0;
    virtual bool apply_toolbar_item(NodeId node, const ToolbarItemUpdate& update) = 0;
    virtual bool scroll_to(NodeId node, const ScrollTarget& target, bool animate) = 0;
    virtual bool scroll_into_view(NodeId node, bool animate) = 0;

    // Values, animation and widget settings.
    virtual void set_value(NodeId node, qel::ErasedBox value, uint8_t relayout) = 0;
    virtual void set_drawing(NodeId node, std::shared_ptr<DrawingCommands> drawing) = 0;
    // The callback has a single owner and cannot be copied, so an implementation that keeps it has
    // to move it into its own storage. Callers must handle an empty answer, which means that no
    // registration was made.
    virtual std::optional<TickRegistration> add_tick_callback(NodeId node, std::move_only_function<void()> callback)
        = 0;
    virtual void set_transition(NodeId node, std::shared_ptr<TransitionSpec> transition) = 0;
    virtual void animate_opacity(NodeId node, double opacity) = 0;
    virtual void set_transform(NodeId node, const NodeTransform& transform) = 0;
    virtual void set_selectable(NodeId node, bool selectable) = 0;
    virtual void configure_text_entry(NodeId node, const TextEntrySettings& settings) = 0;
    virtual void set_cursor(NodeId node, Cursor cursor) = 0;
    virtual void set_window_drag_region(NodeId node, bool enabled) = 0;
    virtual void mark_tweaked(NodeId node) = 0;

    // Layout.
    virtual void invalidate(NodeId node) = 0;
    virtual void request_layout() = 0;
    virtual void invalidate_all() = 0;
    virtual void run_layout() = 0;
    virtual void set_main_root_size(double width, double height) = 0;
    virtual void backend_hint(std::string_view text) = 0;

    // Structural queries.
    virtual uint64_t child_count(NodeId node) = 0;
    virtual std::optional<NodeId> first_child(NodeId node) = 0;
    virtual std::optional<NodeId> parent(NodeId node) = 0;
    // The view points at text owned elsewhere, so an implementation must not build the kind in a
    // local string and return a view of it. `node_id_text` returns a string of its own and has no
    // such limit.
    virtual std::optional<std::string_view> node_kind(NodeId node) = 0;

    // Node queries, capture and export.
    virtual std::optional<std::string> node_id_text(NodeId node) = 0;
    // The handle shares ownership: as long as a caller keeps it, the toolkit object stays
    // allocated, even after the node is removed. Reading it with `as<T>()` needs the type the
    // handle was made from; a handle made from a derived type answers null when asked for its
    // base.
    virtual NativeHandle native_view(NodeId node) = 0;
    // None is different from a `Rect` of zeros: the first says there is no frame to report, the
    // second is a frame without extent.
    virtual std::optional<Rect> node_frame(NodeId node) = 0;
    virtual std::optional<NodeSnapshot> node_snapshot(NodeId node) = 0;
    virtual std::optional<AccessibleProps> node_accessibility(NodeId node) = 0;
    virtual std::optional<NativeState> native_state(NodeId node) = 0;
    virtual std::vector<IdentifiedNode> identified_nodes() = 0;
    virtual std::optional<NodeId> find_by_id(std::string_view identifier) = 0;
    virtual bool toggle_sidebar(NodeId node) = 0;
    virtual bool pop_native_navigation() = 0;
    virtual void set_back_enabled(bool enabled) = 0;
    // The request id here has 32 bits, while the image and PDF operations use 64. An id from a
    // 64-bit counter would be cut when passed: 2^32 + 5 arrives as 5 and could be taken for an
    // earlier request. The returned value must be checked, since a failure is reported only
    // through its error text.
    [[nodiscard]] virtual std::expected<void, std::string> after_next_paint(
        std::optional<NodeId> node, uint32_t request)
        = 0;
    // Failure travels inside the result, and `[[nodiscard]]` makes the compiler warn when a caller
    // ignores it.
    [[nodiscard]] virtual ImageResult capture_window_image() = 0;
    virtual NativeHandle main_window_handle() = 0;
    [[nodiscard]] virtual ImageResult capture_root_image() = 0;
    // Native images are kept by the toolkit under handles the framework chooses. Decoding, drawing and exporting
    // answer with an event for the request id to no node (decoded: `CaptureReady`, drawn: `CaptureDrawn`, each
    // holding an `app::NativeImageResult`; `ImageExported`; `PdfExported`), dispatched before the call returns.
    virtual void decode_image(uint64_t request_id, uint64_t handle, ImageBytes bytes) = 0;
    virtual std::optional<ImageInfo> decoded_image_info(uint64_t handle) = 0;
    virtual void export_image(uint64_t request_id, uint64_t handle, const ImageExportOptions& options) = 0;
    virtual std::vector<qel_spec::ImageFormat> supported_export_formats() = 0;
    // The framework chooses the handles, so it is also the side that says when an image is no
    // longer needed.
    virtual void release_decoded_image(uint64_t handle) = 0;
    // Draws into a bitmap of size × scale pixels kept under the handle.
    virtual void render_to_image(
        uint64_t request_id, uint64_t handle, const DrawingCommands& drawing, layout::Size size, double scale)
        = 0;
    // The document is passed by reference and the answer comes before the call returns, so the
    // caller need only keep it alive for the call.
    virtual void export_pdf(uint64_t request_id, const PdfDocument& document) = 0;
    virtual FeatureSupport announce_supported() = 0;
    virtual std::vector<FontFamily> font_families() = 0;
    // The pointer can be null, as it is in the default implementation, so check it before
    // measuring with it.
    virtual std::shared_ptr<FontMetrics> font_metrics(std::string_view text, const FontDescription& font) = 0;
    virtual bool transitions_settled() = 0;
    virtual NodeId main_root() = 0;

    // Windows, roots and the application.
    virtual WindowOpened open_window(const WindowSpec& spec, WindowStyle style) = 0;
    // Taking the handle by value gives the call its own count on the view, so the object cannot go
    // away while it is being adopted. The result must be looked at, because a refusal is reported
    // only as false.
    virtual bool adopt_root_view(NodeId node, NativeHandle view, double width, double height) = 0;
    virtual void destroy_root(NodeId node) = 0;
    virtual void set_root_size(NodeId node, double width, double height) = 0;
    virtual void set_window_size(NodeId node, double width, double height) = 0;
    virtual void add_root(NodeId node, double width, double height) = 0;
    virtual void remove_root(NodeId node) = 0;
    virtual void close_window(NodeId node) = 0;
    virtual void quit_application() = 0;
    virtual void raise_window(NodeId node) = 0;
    virtual void set_window_title(NodeId node, std::string_view title) = 0;
    virtual void present_window(NodeId node, const PresentationMode& mode) = 0;
    virtual void set_platform_menu(const std::vector<MenuEntry>& entries) = 0;
    virtual void install_tray(std::shared_ptr<TrayDescription> tray) = 0;
    virtual void set_launcher_progress(uint64_t mode, double fraction) = 0;
    virtual void hold_application(uint8_t hold) = 0;
    virtual NativeHandle window_frame_handle(NodeId node) = 0;
    virtual std::vector<MonitorRecord> monitor_geometries() = 0;
    // The native window's frame on the screen; backends that cannot tell (GTK) answer none.
    virtual std::optional<Rect> native_window_frame(NodeId) { return std::nullopt; }
    [[nodiscard]] virtual ImageResult capture_node_image(NodeId node) = 0;
    // Compare the answer with an enumerator. `Native` is 0 and `None` is 2, so casting it to
    // `bool` gives false for full support and true for none; `Partial` is a third case to decide
    // on.
    virtual FeatureSupport supports(Feature feature) = 0;
    virtual void watch_edge_overshoot(NodeId node, uint64_t value) = 0;
    virtual void set_visible(NodeId node, bool visible) = 0;
    virtual bool supports_lifecycle_phase(LifecyclePhase phase) = 0;
    // The caller supplies the id, as nothing is returned, and uses the same id in `dismiss_dialog`
    // to name this dialog again.
    virtual void present_alert(uint64_t dialog_id, const AlertSpec& spec) = 0;
    virtual void dismiss_dialog(uint64_t dialog_id) = 0;
    virtual void open_uri(std::string_view uri) = 0;
    virtual FeatureSupport share_sheet_support() = 0;
    virtual uint32_t present_share_sheet(ShareSheet sheet, NodeId anchor) = 0;
    // The action is handed over and can be move-only, so an implementation that defers it must
    // move it into storage that lasts until it runs.
    virtual void run_action(std::move_only_function<void()> action) = 0;

    // List views ("qel.list" nodes).
    virtual void list_install(NodeId node, std::shared_ptr<ListSpec> spec) = 0;
    // Rows are addressed by key in the cell operations, so a key must go on naming the same row
    // when rows are inserted or moved around it.
    virtual CellObtained list_obtain_cell(NodeId node, uint64_t row_key, NativeHandle item_widget, uint8_t header) = 0;
    // Takes the node, row key and header byte that `list_obtain_cell` takes, and adds the cell's
    // node and its content.
    virtual void list_register_cell(NodeId node, uint64_t row_key, NodeId cell, CellContent content, uint8_t header)
        = 0;
    virtual void list_measure_row(NodeId node, uint64_t row_key) = 0;
    virtual void list_set_row_width(NodeId node, uint64_t row_key, double width) = 0;
    virtual double list_row_height(NodeId node, uint64_t row_key) = 0;
    // The keys are a separate list, so a caller can unbind or remove cells while looping over it
    // without disturbing the loop.
    virtual std::vector<uint64_t> list_bound_row_keys(NodeId node) = 0;
    virtual void list_unbind_cell(NodeId node, uint64_t row_key) = 0;
    // `list_row_departed` calls this unless it is overridden. An implementation of this operation
    // must therefore not call the inherited `list_row_departed`, or the two would call each other
    // without end.
    virtual void list_remove_cell(NodeId node, uint64_t row_key) = 0;
    // The row left the list's rows. Its cell goes, unless a host shows it and the tree hands cells from row to row:
    // the cell then waits there, its ids hidden, for the row that host shows next (a new row is not built again).
    virtual void list_row_departed(NodeId node, uint64_t row_key) { list_remove_cell(node, row_key); }
    virtual void list_withhold_cell_ids(NodeId node, uint64_t row_key) = 0;
    virtual void list_rows_changed(NodeId node) = 0;
    // The rows arrive type-erased, so the framework side that fills the box and the backend that
    // opens it must agree on the type held; the compiler cannot check it.
    virtual void list_set_rows(NodeId node, qel::ErasedBox rows) = 0;
    virtual void list_scroll_to_end(NodeId node) = 0;
    // Takes a `row`, not a `row_key` as the cell operations do, and `list_set_selection` likewise
    // takes `rows`. The tree view counterparts take keys. All are `uint64_t`, so mixing them up
    // compiles.
    virtual void list_scroll_to_row(NodeId node, uint64_t row) = 0;
    virtual void list_set_selection(NodeId node, std::vector<uint64_t> rows) = 0;
    virtual void list_command_flag(NodeId node, uint8_t flag) = 0;
    virtual std::shared_ptr<ListSpec> list_state(NodeId node) = 0;

    // Tree views ("qel.tree" nodes).
    virtual void tree_view_install(NodeId node, std::shared_ptr<TreeSpec> spec) = 0;
    // Unlike the list operation there is no header byte, and `tree_view_register_cell` has none
    // either.
    virtual CellObtained tree_view_obtain_cell(NodeId node, uint64_t row_key, NativeHandle item_widget) = 0;
    virtual void tree_view_register_cell(NodeId node, uint64_t row_key, NodeId cell, CellContent content) = 0;
    virtual void tree_view_measure_row(NodeId node, uint64_t row_key) = 0;
    virtual void tree_view_set_row_width(NodeId node, uint64_t row_key, double width) = 0;
    // Sets both dimensions in one call, where `tree_view_set_row_width` leaves the height out.
    virtual void tree_view_set_row_size(NodeId node, uint64_t row_key, double width, double height) = 0;
    virtual double tree_view_row_height(NodeId node, uint64_t row_key) = 0;
    virtual void tree_view_unbind_cell(NodeId node, uint64_t row_key) = 0;
    virtual void tree_view_rows_changed(NodeId node) = 0;
    virtual void tree_view_set_expanded(NodeId node, uint64_t row_key, bool expanded) = 0;
    virtual void tree_view_set_selection(NodeId node, std::vector<uint64_t> keys) = 0;
    virtual void tree_view_scroll_to_key(NodeId node, uint64_t row_key) = 0;
    virtual std::shared_ptr<TreeSpec> tree_view_state(NodeId node) = 0;

    // Node menus and drag and drop.
    virtual void set_drag_source(NodeId node, ContentProvider provider) = 0;
    virtual void set_drop_target(NodeId node, std::shared_ptr<DropSpec> spec) = 0;
    virtual void set_context_menu_fn(NodeId node, MenuFn menu) = 0;
    virtual void set_button_menu(NodeId node, MenuFn menu) = 0;
    // Callers must test the optional before using the function inside: none means that the node
    // has no menu to offer.
    virtual std::optional<MenuFn> menu_for_node(NodeId node) = 0;
};

// Every operation's empty answer (none, false, 0, an empty list), so that fakes override only what they use.
class NativeTreeDefaults : public NativeTree {
public:
    // Building and structure.
    NodeId build_piece(
        std::string_view, qel::ErasedRef, NodeLayoutRef, const LayoutParams&, bool, bool, NodeKey) override
    {
        // Each call gives the same value-initialised id, and `main_root` gives it too. A fake
        // whose test has to tell two nodes apart must override this.
        return {};
    }
    void attach_child(NodeId, NodeId) override { }
    bool reparent(NodeId, NodeId) override { return false; }
    bool backend_flag_a() override { return false; }
    bool backend_flag_b() override { return false; }
    void group_windows(std::vector<NodeId>) override { }
    std::vector<NodeId> grouped_windows(NodeId) override { return {}; }
    void attach_child_at(NodeId, NodeId, uint64_t) override { }
    void reorder_children(NodeId, std::vector<NodeId>) override { }
    void remove_node(NodeId) override { }
    // False even for an id that `build_piece` has just returned, so code that checks for a node
    // first takes its "node is gone" path.
    bool contains(NodeId) override { return false; }

    // Appearance.
    bool is_dark() override { return false; }
    // All four channels are 0, alpha included, so every role comes out fully transparent rather
    // than opaque black.
    Rgba system_color(PaletteRole) override { return {}; }
    bool animations_enabled() override { return false; }
    void set_color_scheme(ColorScheme) override { }
    void set_app_setting(const AppSetting&) override { }

    // Handlers, walks and links.
    void add_node_handler(NodeId, NodeHandler) override { }
    std::vector<NodeHandler> node_handlers(NodeId) override { return {}; }
    std::optional<NodeId> native_node_below(NodeId) override { return std::nullopt; }
    std::vector<NodeId> handler_chain(NodeId) override { return {}; }
    std::optional<NodeId> gesture_target(NodeId, GestureKind) override { return std::nullopt; }
    void set_event_parent(NodeId, NodeId) override { }
    void link_nodes(NodeId, NodeId) override { }
    // The node stands for itself. As `link_nodes` drops its arguments, resolving `a` after
    // `link_nodes(a, b)` still gives `a`.
    NodeId resolve_link(NodeId node) override { return node; }

    // Ids and accessibility.
    void set_node_id(NodeId, std::string) override { }
    std::vector<std::string> node_ids() override { return {}; }
    void merge_layout_params(NodeId, uint64_t) override { }
    void copy_layout_flag(NodeId, NodeId) override { }
    void set_accessibility(NodeId, AccessibleProps) override { }
    void announce(std::string_view, AnnouncePriority) override { }

    // Input and focus.
    void enable_gesture(NodeId, GestureKind) override { }
    void focus_node(NodeId, bool) override { }
    void set_focusable(NodeId, uint8_t) override { }
    void set_focused(NodeId, uint8_t) override { }

    // Stored values.
    void set_selected_index(NodeId, bool, int64_t) override { }
    void set_text_and_value(NodeId, std::string, double) override { }

    // Menus, toolbars and scrolling.
    void install_menu_bar(std::vector<MenuEntry>) override { }
    void set_context_menu(NodeId, std::vector<MenuEntry>) override { }
    bool set_header_items(NodeId, std::shared_ptr<HeaderItems>) override { return false; }
    bool apply_toolbar_item(NodeId, const ToolbarItemUpdate&) override { return false; }
    bool scroll_to(NodeId, const ScrollTarget&, bool) override { return false; }
    bool scroll_into_view(NodeId, bool) override { return false; }

    // Values, animation and widget settings.
    void set_value(NodeId, qel::ErasedBox, uint8_t) override { }
    void set_drawing(NodeId, std::shared_ptr<DrawingCommands>) override { }
    std::optional<TickRegistration> add_tick_callback(NodeId, std::move_only_function<void()>) override
    {
        // The callback was moved into the parameter, so it is destroyed without having run, and
        // whatever it captured is released with it.
        return std::nullopt;
    }
    void set_transition(NodeId, std::shared_ptr<TransitionSpec>) override { }
    void animate_opacity(NodeId, double) override { }
    void set_transform(NodeId, const NodeTransform&) override { }
    void set_selectable(NodeId, bool) override { }
    void configure_text_entry(NodeId, const TextEntrySettings&) override { }
    void set_cursor(NodeId, Cursor) override { }
    void set_window_drag_region(NodeId, bool) override { }
    void mark_tweaked(NodeId) override { }

    // Layout.
    void invalidate(NodeId) override { }
    void request_layout() override { }
    void invalidate_all() override { }
    void run_layout() override { }
    void set_main_root_size(double, double) override { }
    void backend_hint(std::string_view) override { }

    // Structural queries.
    uint64_t child_count(NodeId) override { return 0; }
    std::optional<NodeId> first_child(NodeId) override { return std::nullopt; }
    std::optional<NodeId> parent(NodeId) override { return std::nullopt; }
    std::optional<std::string_view> node_kind(NodeId) override { return std::nullopt; }

    // Node queries, capture and export.
    std::optional<std::string> node_id_text(NodeId) override { return std::nullopt; }
    // `nullptr` converts through the handle's implicit constructor. The result is false as a
    // condition, equals `nullptr`, and its `as<T>()` is null for whatever type is asked.
    NativeHandle native_view(NodeId) override { return nullptr; }
    std::optional<Rect> node_frame(NodeId) override { return std::nullopt; }
    std::optional<NodeSnapshot> node_snapshot(NodeId) override { return std::nullopt; }
    std::optional<AccessibleProps> node_accessibility(NodeId) override { return std::nullopt; }
    std::optional<NativeState> native_state(NodeId) override { return std::nullopt; }
    std::vector<IdentifiedNode> identified_nodes() override { return {}; }
    std::optional<NodeId> find_by_id(std::string_view) override { return std::nullopt; }
    bool toggle_sidebar(NodeId) override { return false; }
    bool pop_native_navigation() override { return false; }
    void set_back_enabled(bool) override { }
    [[nodiscard]] std::expected<void, std::string> after_next_paint(std::optional<NodeId>, uint32_t) override
    {
        // An empty `std::expected<void, ...>` means success, not failure. The caller is told that
        // the request was accepted although no paint follows, so a fake whose caller waits for it
        // must deliver the answer itself.
        return {};
    }
    // Fails with a text instead of giving an image without content, so callers run their error
    // path. `capture_root_image` uses the same text; `capture_node_image` has its own.
    [[nodiscard]] ImageResult capture_window_image() override { return std::unexpected(std::string("no window")); }
    NativeHandle main_window_handle() override { return nullptr; }
    [[nodiscard]] ImageResult capture_root_image() override { return std::unexpected(std::string("no window")); }
    // Stores no image and sends no event. A test that waits for the answer to its request id has
    // to override this, and `decoded_image_info` as well if it asks for the size.
    void decode_image(uint64_t, uint64_t, ImageBytes) override { }
    std::optional<ImageInfo> decoded_image_info(uint64_t) override { return std::nullopt; }
    void export_image(uint64_t, uint64_t, const ImageExportOptions&) override { }
    std::vector<qel_spec::ImageFormat> supported_export_formats() override { return {}; }
    void release_decoded_image(uint64_t) override { }
    void render_to_image(uint64_t, uint64_t, const DrawingCommands&, layout::Size, double) override { }
    void export_pdf(uint64_t, const PdfDocument&) override { }
    // Spelled out because a value-initialised `FeatureSupport` would be 0, which is `Native`:
    // returning `{}` here, in `supports` or in `share_sheet_support` would claim full support.
    FeatureSupport announce_supported() override { return FeatureSupport::None; }
    std::vector<FontFamily> font_families() override { return {}; }
    std::shared_ptr<FontMetrics> font_metrics(std::string_view, const FontDescription&) override { return nullptr; }
    // True is the idle answer here: nothing is ever animated, and a caller that repeats the
    // question until it holds would never finish with false.
    bool transitions_settled() override { return true; }
    NodeId main_root() override { return {}; }

    // Windows, roots and the application.
    WindowOpened open_window(const WindowSpec&, WindowStyle) override { return {}; }
    bool adopt_root_view(NodeId, NativeHandle, double, double) override { return false; }
    void destroy_root(NodeId) override { }
    void set_root_size(NodeId, double, double) override { }
    void set_window_size(NodeId, double, double) override { }
    void add_root(NodeId, double, double) override { }
    void remove_root(NodeId) override { }
    void close_window(NodeId) override { }
    void quit_application() override { }
    void raise_window(NodeId) override { }
    void set_window_title(NodeId, std::string_view) override { }
    void present_window(NodeId, const PresentationMode&) override { }
    void set_platform_menu(const std::vector<MenuEntry>&) override { }
    void install_tray(std::shared_ptr<TrayDescription>) override { }
    void set_launcher_progress(uint64_t, double) override { }
    void hold_application(uint8_t) override { }
    NativeHandle window_frame_handle(NodeId) override { return nullptr; }
    std::vector<MonitorRecord> monitor_geometries() override { return {}; }
    [[nodiscard]] ImageResult capture_node_image(NodeId) override
    {
        // The text differs from the "no window" of the other two captures, so a caller's message
        // shows which kind of capture failed.
        return std::unexpected(std::string("window is gone"));
    }
    FeatureSupport supports(Feature) override { return FeatureSupport::None; }
    void watch_edge_overshoot(NodeId, uint64_t) override { }
    void set_visible(NodeId, bool) override { }
    bool supports_lifecycle_phase(LifecyclePhase) override { return false; }
    void present_alert(uint64_t, const AlertSpec&) override { }
    void dismiss_dialog(uint64_t) override { }
    void open_uri(std::string_view) override { }
    FeatureSupport share_sheet_support() override { return FeatureSupport::None; }
    uint32_t present_share_sheet(ShareSheet, NodeId) override { return 0; }
    // Runs the action at once on the caller's stack, so its effects are complete when this
    // returns; dropping it would lose the work. The action must hold a function, as calling an
    // empty `std::move_only_function` is undefined.
    void run_action(std::move_only_function<void()> action) override { action(); }

    // List views ("qel.list" nodes).
    void list_install(NodeId, std::shared_ptr<ListSpec>) override { }
    // Every request reports a newly created cell, even for a row key seen before, so cell reuse
    // cannot be observed with this implementation.
    CellObtained list_obtain_cell(NodeId, uint64_t, NativeHandle, uint8_t) override { return CellCreated {}; }
    void list_register_cell(NodeId, uint64_t, NodeId, CellContent, uint8_t) override { }
    void list_measure_row(NodeId, uint64_t) override { }
    void list_set_row_width(NodeId, uint64_t, double) override { }
    // Rows have no height, so offsets summed from these answers stay at 0 however many rows there
    // are.
    double list_row_height(NodeId, uint64_t) override { return 0.0; }
    std::vector<uint64_t> list_bound_row_keys(NodeId) override { return {}; }
    void list_unbind_cell(NodeId, uint64_t) override { }
    // Departed rows arrive here too, because this class leaves the inherited `list_row_departed`
    // in place. A fake that counts removals by overriding only this one also counts departures.
    void list_remove_cell(NodeId, uint64_t) override { }
    void list_withhold_cell_ids(NodeId, uint64_t) override { }
    void list_rows_changed(NodeId) override { }
    void list_set_rows(NodeId, qel::ErasedBox) override { }
    void list_scroll_to_end(NodeId) override { }
    void list_scroll_to_row(NodeId, uint64_t) override { }
    void list_set_selection(NodeId, std::vector<uint64_t>) override { }
    void list_command_flag(NodeId, uint8_t) override { }
    // Null even after `list_install`, which lets go of the spec it was given. A fake whose caller
    // reads the state back must store the spec and return it.
    std::shared_ptr<ListSpec> list_state(NodeId) override { return nullptr; }

    // Tree views ("qel.tree" nodes).
    void tree_view_install(NodeId, std::shared_ptr<TreeSpec>) override { }
    // As for lists, every row key is answered with a new cell, and registering that cell leaves no
    // trace.
    CellObtained tree_view_obtain_cell(NodeId, uint64_t, NativeHandle) override { return CellCreated {}; }
    void tree_view_register_cell(NodeId, uint64_t, NodeId, CellContent) override { }
    void tree_view_measure_row(NodeId, uint64_t) override { }
    void tree_view_set_row_width(NodeId, uint64_t, double) override { }
    void tree_view_set_row_size(NodeId, uint64_t, double, double) override { }
    double tree_view_row_height(NodeId, uint64_t) override { return 0.0; }
    void tree_view_unbind_cell(NodeId, uint64_t) override { }
    void tree_view_rows_changed(NodeId) override { }
    void tree_view_set_expanded(NodeId, uint64_t, bool) override { }
    void tree_view_set_selection(NodeId, std::vector<uint64_t>) override { }
    void tree_view_scroll_to_key(NodeId, uint64_t) override { }
    // Null after `tree_view_install` too, so expansion or selection set through the other
    // operations cannot be read back from here.
    std::shared_ptr<TreeSpec> tree_view_state(NodeId) override { return nullptr; }

    // Node menus and drag and drop.
    void set_drag_source(NodeId, ContentProvider) override { }
    void set_drop_target(NodeId, std::shared_ptr<DropSpec>) override { }
    void set_context_menu_fn(NodeId, MenuFn) override { }
    void set_button_menu(NodeId, MenuFn) override { }
    // None even after `set_context_menu_fn` or `set_button_menu`, since both discard the function;
    // override the setter and this query together to test menus.
    std::optional<MenuFn> menu_for_node(NodeId) override { return std::nullopt; }
};

} // namespace qel_core::tree
