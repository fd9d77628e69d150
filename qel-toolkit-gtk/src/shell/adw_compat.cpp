/*
 * Builds toolbar views, dialogs, page navigation, file choosers and colour buttons out of GTK
 * boxes, AdwWindow, AdwMessageDialog, AdwLeaflet, GtkFileChooserNative and GtkColorButton. What
 * these widgets cannot hold themselves, such as a view's content or a page's blocked state, hangs
 * on them as object data. In navigation, a change of the leaflet's visible child drives the rest:
 * it updates whether going back is allowed and tells the listener about a pop. A popped page stays
 * in the leaflet until it is removed separately.
 */
#include "qel_toolkit_gtk/adw_compat.hpp"

#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <memory>

#include <string>

namespace qel_toolkit_gtk::adw_compat {

namespace {

// Object data keys. The state lives on the widget it belongs to and goes with it, so no table has
// to be kept in step.
constexpr const char* content_key = "qel-toolbar-view-content";
constexpr const char* view_key = "qel-toolbar-view";
constexpr const char* dialog_header_key = "qel-dialog-header-bar";

} // namespace

GtkWidget* toolbar_view_new()
{
    GtkWidget* view = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The view is marked with its own address, which is how is_toolbar_view tells it from an
    // ordinary vertical box.
    g_object_set_data(G_OBJECT(view), view_key, view);
    return view;
}

bool is_toolbar_view(GtkWidget* widget)
{
    return widget && GTK_IS_BOX(widget) && g_object_get_data(G_OBJECT(widget), view_key) == widget;
}

// Does nothing for null, for the content, and for a widget that is not a direct child, since
// gtk_box_remove accepts only children of the box.
void toolbar_view_remove_top_bar(GtkWidget* view, GtkWidget* bar)
{
    if (bar && bar != toolbar_view_content(view) && gtk_widget_get_parent(bar) == view)
        gtk_box_remove(GTK_BOX(view), bar);
}

void toolbar_view_add_top_bar(GtkWidget* view, GtkWidget* bar)
{
    // Top bars stack above the content, in the order they were added.
    GtkWidget* content = toolbar_view_content(view);
    // The new bar goes right before the content: with bar A and content C, adding B gives A, B, C.
    // When the content is the first child, its previous sibling is null and GTK inserts at the
    // start.
    if (content)
        gtk_box_insert_child_after(GTK_BOX(view), bar, gtk_widget_get_prev_sibling(content));
    else
        gtk_box_append(GTK_BOX(view), bar);
}

// Replaces the content, or just takes it away when given null. The old content is found through
// the stored weak reference, so it has to be removed before that reference is overwritten.
void toolbar_view_set_content(GtkWidget* view, GtkWidget* content)
{
    if (GtkWidget* old = toolbar_view_content(view))
        gtk_box_remove(GTK_BOX(view), old);
    // Weakly: content that goes by another way leaves no address behind.
    g_object_set_data_full(G_OBJECT(view), content_key, content ? new WeakObject(content) : nullptr,
        [](gpointer data) { delete static_cast<WeakObject*>(data); });
    if (!content)
        return;
    // Expanding makes the content take the room that the bars leave.
    gtk_widget_set_vexpand(content, TRUE);
    gtk_widget_set_hexpand(content, TRUE);
    // Appending keeps the content last, below the bars, which toolbar_view_add_top_bar relies on.
    gtk_box_append(GTK_BOX(view), content);
}

// Null when no content was set, when it was cleared, and when the widget has since been finalized.
GtkWidget* toolbar_view_content(GtkWidget* view)
{
    auto* content = static_cast<WeakObject*>(g_object_get_data(G_OBJECT(view), content_key));
    // The content, while it lives, is the view's child: the view keeps it alive past this call.
    GObjectPtr<GObject> alive = content ? content->get() : GObjectPtr<GObject> {};
    return alive ? GTK_WIDGET(alive.get()) : nullptr;
}

// Links the window to its parent and undoes the link when the parent is destroyed. A null parent
// just clears the link.
void set_transient_parent(GtkWindow* window, GtkWindow* parent)
{
    gtk_window_set_transient_for(window, parent);
    if (!parent)
        return;
    // Tied to the window too: the handler goes when the window does.
    g_signal_connect_object(parent, "destroy", G_CALLBACK(+[](GtkWindow* gone, gpointer over) {
        // A window given another parent in the meantime keeps the newer one, since the handler on
        // the earlier parent stays connected.
        if (gtk_window_get_transient_for(GTK_WINDOW(over)) == gone)
            gtk_window_set_transient_for(GTK_WINDOW(over), nullptr);
    }),
        window, GConnectFlags(0));
}

// Puts a header bar above the content in a modal window. The window is not shown yet;
// dialog_present does that.
GtkWindow* dialog_new(GtkWindow* parent, std::string_view title, GtkWidget* content)
{
    GtkWidget* window = adw_window_new();
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    if (parent)
        set_transient_parent(GTK_WINDOW(window), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    // A string_view need not end in a zero byte, so a terminated copy is made for the length of
    // the call.
    gtk_window_set_title(GTK_WINDOW(window), std::string(title).c_str());
    GtkWidget* view = toolbar_view_new();
    GtkWidget* header = adw_header_bar_new();
    // The header bar is the window's descendant: it lives as long as the window.
    g_object_set_data(G_OBJECT(window), dialog_header_key, header);
    toolbar_view_add_top_bar(view, header);
    toolbar_view_set_content(view, content);
    adw_window_set_content(ADW_WINDOW(window), view);
    return GTK_WINDOW(window);
}

// Null for a window that dialog_new did not build, such as an alert.
GtkWidget* dialog_header_bar(GtkWindow* dialog)
{
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dialog), dialog_header_key));
}

void dialog_set_title(GtkWindow* dialog, std::string_view title)
{
    gtk_window_set_title(dialog, std::string(title).c_str());
}

void dialog_present(GtkWindow* dialog)
{
    gtk_window_present(dialog);
}

// Only a request: a close-request handler can refuse it, and then the window stays open.
void dialog_close(GtkWindow* dialog)
{
    gtk_window_close(dialog);
}

// Built without a parent and linked afterwards, so that alerts get the same handling of a
// destroyed parent as other dialogs. An empty body is passed as null. The caller adds the
// responses and presents the window.
GtkWindow* alert_dialog_new(GtkWindow* parent, std::string_view heading, std::string_view body)
{
    GtkWidget* dialog = adw_message_dialog_new(
        nullptr, std::string(heading).c_str(), body.empty() ? nullptr : std::string(body).c_str());
    set_transient_parent(GTK_WINDOW(dialog), parent);
    return GTK_WINDOW(dialog);
}

namespace {

// The page's place among the leaflet's pages, -1 when it is none of them.
int page_position(AdwLeaflet* leaflet, GtkWidget* child)
{
    GObjectPtr<GtkSelectionModel> pages = take_object(adw_leaflet_get_pages(leaflet));
    // Positions follow the order in which pages were appended, so a higher number lies deeper in
    // the navigation.
    for (guint i = 0; i < g_list_model_get_n_items(G_LIST_MODEL(pages.get())); ++i) {
        GObjectPtr<GObject> page = list_model_item(G_LIST_MODEL(pages.get()), i);
        if (adw_leaflet_page_get_child(ADW_LEAFLET_PAGE(page.get())) == child)
            return int(i);
    }
    return -1;
}

} // namespace

// Recognizes a pop by comparing positions, whatever caused the change: from 2 to 1 is a pop, from
// 1 to 2 is a push. Going from 3 straight to 0 calls back once, not three times.
void navigation_view_connect_popped(GtkWidget* view, std::function<void()> popped)
{
    AdwLeaflet* leaflet = ADW_LEAFLET(view);
    auto last = std::make_shared<int>(page_position(leaflet, adw_leaflet_get_visible_child(leaflet)));
    connect_signal<void(AdwLeaflet*, GParamSpec*)>(
        view, "notify::visible-child", [last, popped = std::move(popped)](AdwLeaflet* leaflet, GParamSpec*) {
            int now = page_position(leaflet, adw_leaflet_get_visible_child(leaflet));
            // The position is stored even when it is -1. After that the next change has nothing to
            // compare with and is not reported.
            int before = std::exchange(*last, now);
            if (now >= 0 && before >= 0 && now < before)
                popped();
        });
}

namespace {

// Set to 1 on a page that must not be popped. A missing value means that popping is allowed, so
// new pages need no setup.
constexpr const char* can_pop_key = "qel-navigation-page-blocked";
constexpr const char* back_button_key = "qel-navigation-page-back";

// The page of the view that holds the widget: its ancestor that is a child of the leaflet.
GtkWidget* page_holding(GtkWidget* widget, GtkWidget** view)
{
    // Climbs from the widget until the parent is a leaflet, so with nested views the nearest one
    // wins.
    for (GtkWidget* page = widget; page; page = gtk_widget_get_parent(page)) {
        GtkWidget* parent = gtk_widget_get_parent(page);
        if (parent && ADW_IS_LEAFLET(parent)) {
            *view = parent;
            // The view is written only together with a found page; on a null result the caller's
            // pointer is unchanged.
            return page;
        }
    }
    return nullptr;
}

// Carries the visible page's setting over to the leaflet, which has one switch for swipes and
// shortcuts going back. It has to run whenever the visible page or its setting changes. With no
// page visible, going back is allowed.
void apply_can_pop(AdwLeaflet* leaflet)
{
    GtkWidget* visible = adw_leaflet_get_visible_child(leaflet);
    adw_leaflet_set_can_navigate_back(leaflet, !visible || navigation_page_can_pop(visible));
}

} // namespace

GtkWidget* navigation_view_new()
{
    GtkWidget* view = adw_leaflet_new();
    AdwLeaflet* leaflet = ADW_LEAFLET(view);
    // Kept folded, the leaflet shows one page at a time however wide the window is.
    adw_leaflet_set_can_unfold(leaflet, FALSE);
    adw_leaflet_set_can_navigate_back(leaflet, TRUE);
    connect_signal<void(AdwLeaflet*, GParamSpec*)>(
        view, "notify::visible-child", [](AdwLeaflet* leaflet, GParamSpec*) { apply_can_pop(leaflet); });
    return view;
}

// The page has to be in the leaflet before it can become the visible child.
void navigation_view_push(GtkWidget* view, GtkWidget* page)
{
    adw_leaflet_append(ADW_LEAFLET(view), page);
    adw_leaflet_set_visible_child(ADW_LEAFLET(view), page);
}

// Returns false on the first page. It does not ask whether the page may be popped, which is up to
// the caller, and it leaves the page in the leaflet.
bool navigation_view_pop(GtkWidget* view)
{
    AdwLeaflet* leaflet = ADW_LEAFLET(view);
    GtkWidget* previous = adw_leaflet_get_adjacent_child(leaflet, ADW_NAVIGATION_DIRECTION_BACK);
    if (!previous)
        return false;
    adw_leaflet_set_visible_child(leaflet, previous);
    return true;
}

// Leaves the visible page alone, so navigation has to move away from a page before it can be
// removed.
void navigation_view_remove(GtkWidget* view, GtkWidget* page)
{
    AdwLeaflet* leaflet = ADW_LEAFLET(view);
    if (page && gtk_widget_get_parent(page) == view && adw_leaflet_get_visible_child(leaflet) != page)
        adw_leaflet_remove(leaflet, page);
}

void navigation_page_set_can_pop(GtkWidget* view, GtkWidget* page, bool can_pop)
{
    g_object_set_data(G_OBJECT(page), can_pop_key, can_pop ? nullptr : GINT_TO_POINTER(1));
    // The button is the page's descendant: it lives as long as the page.
    if (auto* back = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(page), back_button_key)))
        gtk_widget_set_visible(back, can_pop);
    // If another page is visible, this changes nothing for now; the setting takes effect when the
    // page is shown.
    apply_can_pop(ADW_LEAFLET(view));
}

// May be called before or after navigation_page_set_can_pop: the button starts from the stored
// setting, and later changes reach it through the page's data.
GtkWidget* navigation_page_back_button_new(GtkWidget* page)
{
    GtkWidget* button = gtk_button_new_from_icon_name("go-previous-symbolic");
    // The words libadwaita's own back buttons show, in the user's language.
    const char* back = g_dgettext("libadwaita", "Back");
    gtk_widget_set_tooltip_text(button, back);
    // The button has only an icon, so assistive technology needs the words as a label. The -1 ends
    // the property list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, back, -1);
    gtk_widget_set_visible(button, navigation_page_can_pop(page));
    g_object_set_data(G_OBJECT(page), back_button_key, button);
    connect_signal<void(GtkButton*)>(button, "clicked", [](GtkButton* clicked) {
        GtkWidget* view = nullptr;
        // Looked up at the click and not at creation, since the page may not have been in a view
        // then.
        GtkWidget* shown = page_holding(GTK_WIDGET(clicked), &view);
        // A second click while the page slides away goes nowhere further back.
        if (shown && adw_leaflet_get_visible_child(ADW_LEAFLET(view)) == shown && navigation_page_can_pop(shown))
            navigation_view_pop(view);
    });
    return button;
}

bool navigation_page_can_pop(GtkWidget* page)
{
    return g_object_get_data(G_OBJECT(page), can_pop_key) == nullptr;
}

GtkWidget* navigation_view_visible_page(GtkWidget* view)
{
    return adw_leaflet_get_visible_child(ADW_LEAFLET(view));
}

// Jumps to the last or first page. An empty view and an edge that is already visible are left as
// they are.
void navigation_view_show_edge(GtkWidget* view, bool last)
{
    AdwLeaflet* leaflet = ADW_LEAFLET(view);
    GObjectPtr<GtkSelectionModel> pages = take_object(adw_leaflet_get_pages(leaflet));
    guint count = g_list_model_get_n_items(G_LIST_MODEL(pages.get()));
    GtkWidget* page = nullptr;
    // Without this check, count - 1 would wrap around to the largest guint on an empty view.
    if (count > 0) {
        GObjectPtr<GObject> entry = list_model_item(G_LIST_MODEL(pages.get()), last ? count - 1 : 0);
        page = adw_leaflet_page_get_child(ADW_LEAFLET_PAGE(entry.get()));
    }
    if (page && adw_leaflet_get_visible_child(leaflet) != page)
        adw_leaflet_set_visible_child(leaflet, page);
}

// Shows the chooser and returns at once; the answer comes later through the callback, with no
// value for a cancelled choice. The returned pointer carries no reference of its own, because the
// one from creation is dropped with the response, so callers should hold it weakly.
GObject* file_dialog_start(GtkWindow* parent, FileDialogRequest request, FileDialogDone done)
{
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (request.kind == FileDialogKind::SelectFolder)
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    else if (request.kind == FileDialogKind::Save)
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, request.kind == FileDialogKind::OpenMultiple);
    if (request.kind == FileDialogKind::Save && !request.initial_name.empty())
        gtk_file_chooser_set_current_name(chooser, request.initial_name.c_str());
    if (request.kind != FileDialogKind::SelectFolder) {
        for (const FileDialogFilter& filter : request.filters) {
            GObjectPtr<GtkFileFilter> f = adopt_object(gtk_file_filter_new());
            gtk_file_filter_set_name(f.get(), filter.name.c_str());
            for (const std::string& pattern : filter.patterns) {
                // A bare extension becomes a glob: "png" turns into "*.png", while "*.txt" is used
                // unchanged.
                std::string glob = pattern.starts_with("*") ? pattern : "*." + pattern;
                gtk_file_filter_add_pattern(f.get(), glob.c_str());
            }
            gtk_file_chooser_add_filter(chooser, f.get());
        }
    }
    connect_signal<void(GtkNativeDialog*, int)>(
        native, "response", [done = std::move(done)](GtkNativeDialog* dialog, int response) {
            // The chooser's own reference goes with its answer, also when the answer's callback fails.
            GObjectPtr<GtkNativeDialog> chooser = adopt_object(dialog);
            std::optional<std::vector<std::string>> paths;
            if (response == GTK_RESPONSE_ACCEPT) {
                paths.emplace();
                GObjectPtr<GListModel> files = take_object(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
                for (guint i = 0; i < g_list_model_get_n_items(files.get()); ++i) {
                    GObjectPtr<GObject> file = list_model_item(files.get(), i);
                    // A file without a local path gives null and is skipped, so an accepted choice
                    // can still arrive as an empty list.
                    if (char* path = g_file_get_path(G_FILE(file.get()))) {
                        paths->emplace_back(path);
                        g_free(path);
                    }
                }
            }
            // The chooser is taken off the screen before the callback runs.
            gtk_native_dialog_destroy(dialog);
            done(std::move(paths));
        });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    return G_OBJECT(native);
}

GtkWidget* color_dialog_button_new(std::string_view title, bool with_alpha)
{
    GtkWidget* button = gtk_color_button_new();
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(button), with_alpha);
    if (!title.empty())
        gtk_color_button_set_title(GTK_COLOR_BUTTON(button), std::string(title).c_str());
    return button;
}

bool is_color_dialog_button(GtkWidget* widget)
{
    return widget && GTK_IS_COLOR_BUTTON(widget);
}

// GTK emits color-set for the user's own choices, so setting the colour here does not raise it.
void color_dialog_button_set_rgba(GtkWidget* button, const GdkRGBA& rgba)
{
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(button), &rgba);
}

GdkRGBA color_dialog_button_get_rgba(GtkWidget* button)
{
    GdkRGBA rgba {};
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(button), &rgba);
    return rgba;
}

} // namespace qel_toolkit_gtk::adw_compat
