/*
 * Drives a script server from a raw TCP client inside one process. The test's own thread plays the
 * interface thread: it builds a recording tree, then drains the main queue, where the server posts
 * each step. A second thread sends five steps over loopback and collects one JSON line for each.
 * The queues are set up before the server starts, and the replies are compared only after the
 * client thread has been joined.
 */
#include "qel_core_testing/fixture.hpp"
#include "qel_script/server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qel_script {
namespace {

namespace tree = qel_core::tree;
using tree::NodeId;

// One request and its reply line over a fresh blocking socket.
class EndToEndClient {
public:
    explicit EndToEndClient(uint16_t port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~EndToEndClient() { ::close(m_socket); }
    bool connected() const { return m_connected; }
    std::string ask(std::string_view step)
    {
        // The step goes in unquoted because it is JSON already. The token is the one the server
        // was given, and the newline ends the request.
        std::string line = R"({"token":"e2e","step":)" + std::string(step) + "}\n";
        ::send(m_socket, line.data(), line.size(), MSG_NOSIGNAL);
        // A reply can arrive in several pieces, so chunks pile up in the buffer until a newline
        // shows; whatever follows the newline stays there for the next call.
        while (m_buffer.find('\n') == std::string::npos) {
            char chunk[4096];
            ssize_t count = ::recv(m_socket, chunk, sizeof chunk, 0);
            // Zero means the peer closed and a negative count means an error. Both give a text
            // that is not a JSON reply, so the later comparison fails instead of the loop
            // spinning.
            if (count <= 0)
                return "(closed)";
            m_buffer.append(chunk, size_t(count));
        }
        size_t feed = m_buffer.find('\n');
        std::string reply = m_buffer.substr(0, feed);
        m_buffer.erase(0, feed + 1);
        return reply;
    }

private:
    int m_socket { -1 };
    bool m_connected { false };
    std::string m_buffer;
};

TEST(ScriptEndToEnd, ClientDrivesTheInterfaceThreadOverLoopback)
{
    qel_core::testing::install_queue_posters();
    qel_core::testing::clear_queues();
    ServerOptions options;
    options.start_delay = std::chrono::milliseconds(0);
    // The default runner: each step is handed to the interface thread through the main-thread poster.
    ScriptServer server(0, "e2e", options);
    // Port 0 lets the system choose a free port, so the real number is known only once the server
    // listens.
    auto port = server.wait_until_listening(std::chrono::seconds(10));
    ASSERT_TRUE(port);

    qel_core::testing::run_fresh([&] {
        auto& recording = qel_core::testing::install_recording_tree();
        NodeId root = recording.add("qel.container");
        recording.add_root(root, 800, 600);
        NodeId go = recording.add("qel.button", root);
        recording.set_node_id(go, "go");
        recording.set_frame(go, { 0, 0, 80, 30 });
        NodeId status = recording.add("qel.label", root);
        recording.set_node_id(status, "status");
        recording.set_frame(status, { 0, 40, 80, 20 });
        recording.set_text_and_value(status, "idle", 0);
        recording.add_node_handler(go, tree::NodeHandler([&](const tree::NodeEventValue& value) {
            if (std::holds_alternative<tree::event::Activate>(value))
                recording.set_text_and_value(status, "clicked", 0);
        }));

        std::vector<std::string> replies;
        // Ends the drain loop below. The replies need no lock: the client thread alone fills them,
        // and the join comes before the first read.
        std::atomic<bool> done { false };
        std::thread client_thread([&] {
            EndToEndClient client(*port);
            if (client.connected()) {
                replies.push_back(client.ask(R"({"op":"wait_for","id":"go"})"));
                replies.push_back(client.ask(R"({"op":"assert_text","id":"status","text":"idle"})"));
                replies.push_back(client.ask(R"(["tap","go"])"));
                replies.push_back(client.ask(R"({"op":"assert_text","id":"status","text":"clicked"})"));
                replies.push_back(client.ask(R"({"op":"wait_for","id":"missing","timeout_secs":0.3})"));
            }
            done = true;
        });
        // The interface thread's main loop: run what the server posts.
        while (!done) {
            qel_core::testing::drain_main_queue();
            std::this_thread::yield();
        }
        client_thread.join();

        // A failed connection leaves the list empty, so the size is checked before the entries are
        // indexed.
        ASSERT_EQ(replies.size(), 5u);
        const std::string passed
            = R"({"ok":true,"retryable":false,"screenshot_unsupported":false,"fast_animations":false})";
        EXPECT_EQ(replies[0], passed);
        EXPECT_EQ(replies[1], passed);
        EXPECT_EQ(replies[2], passed);
        EXPECT_EQ(replies[3], passed);
        EXPECT_EQ(replies[4],
            R"({"ok":false,"error":"no element \"missing\"","retryable":true,)"
            R"("screenshot_unsupported":false,"fast_animations":false})");
    });
}

} // namespace
} // namespace qel_script
