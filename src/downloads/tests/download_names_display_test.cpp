// The whole browser under Xvfb saving a file whose name the server makes as long as a file name may be, twice: the
// engine writes a download to its name with ".wkdownload" appended, so the name the browser gives it, and the
// numbered one of the second download, must leave room for that within 255 bytes.
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "bus_daemon.hpp"
#include "chrome/window_root.hpp"
#include "downloads/downloads.hpp"
#include "main_loop.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_base/number_text.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "display_pointer.hpp"

namespace qelapp::downloads {
namespace {

using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;
namespace fs = std::filesystem;

// Answers every GET with an attachment of four bytes named 251 "r"s and ".txt": 255 bytes, the most a name may have.
constexpr const char* long_name_server = R"PY(
import http.server
name = "r" * 251 + ".txt"
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        body = b"tide"
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", f'attachment; filename="{name}"')
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("port", server.server_address[1], flush=True)
server.serve_forever()
)PY";

// The download confirmation, once one is shown.
GtkWindow* shown_confirmation()
{
    // The window returned is borrowed. g_list_model_get_item hands over a reference, which is
    // dropped at once, and the pointer stays usable because GTK itself holds a reference to a
    // toplevel until it is destroyed. Fetch it again rather than keep it past the dialog's
    // closing.
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
        g_object_unref(window);
        // The type check tells the confirmation from the browser's main window, and the mapped
        // check passes over a dialog that exists but is not on screen yet.
        if (ADW_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)))
            return window;
    }
    return nullptr;
}

TEST(DownloadNamesDisplay, AFileNamedAsLongAsANameMayBeIsSavedTwice)
{
    auto server = bus_daemon::ChildProcess::start({ "python3", "-c", long_name_server });
    ASSERT_TRUE(server) << "python3 could not serve the file";
    auto line = server->wait_for_line("port ", std::chrono::seconds(20));
    ASSERT_TRUE(line);
    // The server binds port 0, so the system picks a free port and the test learns it from the
    // printed line. For "port 43121" the text from 5 characters past the match, "43121", is
    // parsed.
    auto port = qel::parse_integer<uint16_t>(std::string_view(*line).substr(line->find("port ") + 5));
    ASSERT_TRUE(port);
    native::display_testing::prepare_browser_home("download-names");

    struct Saved {
        bool done { false };
        std::string failure;
        std::string location;
    };
    std::vector<Saved> saved;
    // A failed ASSERT inside the lambda returns from the lambda alone, so this flag, set on its
    // last line, tells the test body whether both rounds were completed.
    bool ran = false;
    native::display_testing::run_browser_window(1024, 700, [&] {
        std::optional<chrome::Chrome> window_chrome = chrome::latest_window_chrome();
        ASSERT_TRUE(window_chrome);
        browser::Browser browser = window_chrome->browser;
        spin_for(500);
        std::set<uint64_t> known;
        for (int round = 0; round < 2; ++round) {
            // The round number makes the two addresses differ, /tide-0 and /tide-1, while the
            // server ignores the path and offers the same file name for both.
            browser::navigate_selected(
                browser, "http://127.0.0.1:" + std::to_string(*port) + "/tide-" + std::to_string(round), false);
            ASSERT_TRUE(spin_until([] { return shown_confirmation() != nullptr; }, 30)) << "no confirmation";
            spin_for(300);
            // The confirmation's default answer is Download.
            qel_toolkit_gtk::display_testing::App dialog;
            dialog.window = shown_confirmation();
            qel_toolkit_gtk::display_testing::press_keys(dialog, "Return");
            std::optional<store::Download> ended;
            spin_until(
                [&] {
                    for (const auto& download : downloads_state().get_untracked()) {
                        // The first round's download is still listed in the second round and has
                        // ended, so without the known ids it would be taken for the new one at
                        // once.
                        if (!known.contains(download.id) && !is_running(download))
                            ended = download;
                    }
                    return ended.has_value();
                },
                30);
            ASSERT_TRUE(ended) << "download " << round << " never ended";
            known.insert(ended->id);
            // A download that failed is recorded too, with its reason, so that the checks made
            // after the window has closed can print why it was not saved.
            Saved result { is_done(*ended), {}, ended->location };
            if (auto* failed = std::get_if<store::download_state::Failed>(&ended->state))
                result.failure = failed->reason;
            saved.push_back(result);
        }
        ran = true;
    });

    ASSERT_TRUE(ran);
    // Two results must exist before saved[0] and saved[1] are compared below.
    ASSERT_EQ(saved.size(), 2u);
    for (const auto& result : saved) {
        EXPECT_TRUE(result.done) << result.failure;
        fs::path file(result.location);
        // ".wkdownload" is 11 bytes, so 244 bytes is the longest name that still fits in 255 with
        // it. The server's name of 255 bytes therefore has to be cut, and the second download's
        // number must fit within the same limit.
        EXPECT_LE(file.filename().string().size(), max_download_name_bytes) << file;
        // The cut must come out of the run of "r"s and keep the extension.
        EXPECT_TRUE(file.filename().string().ends_with(".txt")) << file;
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "tide") << file;
    }
    EXPECT_NE(saved[0].location, saved[1].location);
}

} // namespace
} // namespace qelapp::downloads
