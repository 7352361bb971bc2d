// https and wss against servers whose certificates do or do not verify. Trust comes only from the system
// store; the tests that need a trusted server point OpenSSL's standard SSL_CERT_FILE at a test CA before
// the network thread (and its TLS context) is made.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "agent_core/json/Json.h"
#include "fakes/ManualQueue.h"
#include "net/LoopbackServer.h"
#include "net/TestPki.h"
#include "platform/net/BeastAgentSocket.h"
#include "platform/net/BeastHttpClient.h"
#include "support/WaitFor.h"

namespace ondrava {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using test::LoopbackServer;
using test::Socket;

// What a TLS test server saw: whether the handshake completed and whether any HTTP request came.
struct Seen {
    // Atomic because each handler runs on the server's thread while the test reads the totals. A
    // test shares one Seen across its servers, so counts add up: one refused https server and one
    // refused wss server give 2 failed handshakes.
    std::atomic<int> handshakes{0};
    std::atomic<int> failedHandshakes{0};
    std::atomic<int> requests{0};
};

// Serve picks what the handler does after a completed handshake; Protocols picks what the server
// context allows.
enum class Serve { https, wss };
enum class Protocols { modern, tls10Only };

// Builds a new server context from PEM strings for each handler. The modern case keeps the
// library's default protocol range.
std::shared_ptr<asio::ssl::context> serverContext(const test::TestCertificate& certificate, Protocols protocols) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->use_certificate_chain(asio::buffer(certificate.certificatePem));
    context->use_private_key(asio::buffer(certificate.privateKeyPem), asio::ssl::context::pem);
    if (protocols == Protocols::tls10Only) {
        // TLS 1.0 needs the lowest security level of today's OpenSSL (SHA-1 in its handshake).
        SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_VERSION);
        // With both the minimum and the maximum at TLS1_VERSION, 1.0 is the only version this
        // server will negotiate. A client with a higher minimum shares nothing with it, and the
        // handshake fails.
        SSL_CTX_set_max_proto_version(context->native_handle(), TLS1_VERSION);
        SSL_CTX_set_cipher_list(context->native_handle(), "DEFAULT:@SECLEVEL=0");
    }
    return context;
}

LoopbackServer::Handler tlsServer(const test::TestCertificate& certificate, std::shared_ptr<Seen> seen, Serve serve,
                                  Protocols protocols = Protocols::modern) {
    // The context is built once, outside the handler, and captured by shared_ptr so it outlives
    // every connection served.
    auto context = serverContext(certificate, protocols);
    return [context, seen, serve](Socket& socket) {
        asio::ssl::stream<Socket&> tls(socket, *context);
        boost::system::error_code ec;
        // Non-throwing overloads throughout. When a client refuses the certificate, the handshake
        // fails here, and that count is the tests' evidence that the client broke off before
        // sending a request.
        tls.handshake(asio::ssl::stream_base::server, ec);
        if (ec) {
            ++seen->failedHandshakes;
            return;
        }
        ++seen->handshakes;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // A request arriving at all means the client accepted the certificate and went on.
        http::read(tls, buffer, request, ec);
        if (ec) return;  // the client went away without a request
        ++seen->requests;
        if (serve == Serve::https) {
            http::response<http::string_body> response(http::status::ok, 11);
            response.body() = R"({"ok":true})";
            response.prepare_payload();
            http::write(tls, response, ec);
            return;
        }
        // Layers the websocket over the same TLS stream by reference. accept(request) uses the
        // upgrade request already read instead of reading another.
        websocket::stream<asio::ssl::stream<Socket&>&> ws(tls);
        ws.accept(request, ec);
        if (ec) return;
        ws.text(true);
        ws.write(asio::buffer(std::string(R"({"type":"hello"})")), ec);
        // The trusted test still expects the client to report 0 after this close, the same value a
        // refused connection gives. So opens and texts are what tell the two cases apart.
        ws.close(websocket::close_code::normal, ec);
    };
}

class TlsTest : public ::testing::Test {
protected:
    // Clears SSL_CERT_FILE so that contexts made later in the process fall back to the system
    // store, then deletes the CA file if trust() wrote one.
    void TearDown() override {
        unsetenv("SSL_CERT_FILE");
        if (!trustFile_.empty()) std::filesystem::remove(trustFile_);
    }

    // Makes OpenSSL's default store (for contexts made from now on) the given CA alone.
    void trust(const std::string& caPem) {
        // Named after the process id, so test binaries running at once do not overwrite each
        // other's CA. Tests within one process reuse the name.
        trustFile_ = std::filesystem::temp_directory_path() /
                     ("ondrava-test-ca-" + std::to_string(::getpid()) + ".pem");
        // The temporary ofstream flushes and closes at the end of this statement, so the file is
        // complete before SSL_CERT_FILE points at it.
        std::ofstream(trustFile_) << caPem;
        setenv("SSL_CERT_FILE", trustFile_.c_str(), 1);
    }

    // Tests that call trust() do so before this, so the context made with the thread loads the
    // test CA.
    void startNetwork() { network_ = std::make_shared<NetworkThread>(); }

    struct PostResult {
        bool done = false;
        int status = -1;
        std::optional<std::string> body;
    };
    // Builds a new client on the shared thread and queue for each call. EXPECT, not ASSERT, is
    // used for the wait, so after a timeout the copy still has status -1, which then fails the
    // status checks.
    PostResult post(const std::string& url) {
        BeastHttpClient client(network_, queue_);
        auto result = std::make_shared<PostResult>();
        client.post(url, "{}", [result](int status, std::optional<std::string> body) {
            result->done = true;
            result->status = status;
            result->body = std::move(body);
        });
        EXPECT_TRUE(test::waitFor([&] { return result->done; }, std::chrono::seconds(10),
                                  [this] { queue_->runPending(); }));
        return *result;
    }

    struct SocketResult {
        int opens = 0;
        std::vector<std::string> texts;
        std::vector<int> closes;
    };
    // Waits for the first close, since every outcome, refused or served, ends in onClose. Each
    // frame's raw JSON is turned back into text for comparison.
    SocketResult openSocket(const std::string& url) {
        auto result = std::make_shared<SocketResult>();
        auto socket = BeastAgentSocket::create(network_, queue_);
        socket->onOpen = [result] { ++result->opens; };
        socket->onFrame = [result](const ServerFrame& frame) { result->texts.push_back(Json::text(frame.raw)); };
        socket->onClose = [result](int code) { result->closes.push_back(code); };
        socket->connect(url);
        EXPECT_TRUE(test::waitFor([&] { return !result->closes.empty(); }, std::chrono::seconds(10),
                                  [this] { queue_->runPending(); }));
        return *result;
    }

    static std::string address(const char* scheme, const char* host, unsigned short port, const char* path) {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
    }

    std::filesystem::path trustFile_;
    // Null until startNetwork().
    std::shared_ptr<NetworkThread> network_;
    std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>();
};

// No CA is installed, so the test certificate cannot verify over https or wss. Both server
// handshakes fail (2), none completes, and no request arrives.
TEST_F(TlsTest, SelfSignedServerIsRefusedAndGetsNoRequest) {
    startNetwork();
    const auto certificate = test::selfSignedCertificate({"DNS:localhost", "IP:127.0.0.1"});
    auto seen = std::make_shared<Seen>();
    {
        LoopbackServer server(tlsServer(certificate, seen, Serve::https));
        const auto result = post(address("https", "localhost", server.port(), "/api/support/agent/join"));
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(result.body);
    }
    {
        LoopbackServer server(tlsServer(certificate, seen, Serve::wss));
        const auto result = openSocket(address("wss", "localhost", server.port(), "/api/support/agent/ws?token=t"));
        EXPECT_EQ(result.closes, std::vector<int>{0});
        EXPECT_EQ(result.opens, 0);
    }
    EXPECT_EQ(seen->requests.load(), 0);
    EXPECT_EQ(seen->handshakes.load(), 0);
    EXPECT_EQ(seen->failedHandshakes.load(), 2);
}

// A client of our own that accepts TLS 1.0 and trusts the test CA: shows that a server really speaks it.
bool legacyClientConnects(unsigned short port, const std::string& caPem) {
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    // Only the minimum is lowered, so this client still offers newer versions. It returns true
    // only if the version negotiated is exactly 1.0, which is all the server allows.
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_VERSION);
    SSL_CTX_set_cipher_list(context.native_handle(), "DEFAULT:@SECLEVEL=0");
    // Trusts the CA directly rather than through SSL_CERT_FILE.
    context.add_certificate_authority(asio::buffer(caPem));
    context.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<asio::ip::tcp::socket> tls(io, context);
    boost::system::error_code ec;
    // A failed connect skips the handshake, and its error carries through to the result.
    tls.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) tls.handshake(asio::ssl::stream_base::client, ec);
    return !ec && SSL_version(tls.native_handle()) == TLS1_VERSION;
}

TEST_F(TlsTest, TrustedServerWorksOverHttpsAndWss) {
    const auto pki = test::certificateAuthorityAndServer({"DNS:localhost"});
    trust(pki.authority.certificatePem);
    startNetwork();
    auto seen = std::make_shared<Seen>();
    {
        LoopbackServer server(tlsServer(pki.server, seen, Serve::https));
        const auto result = post(address("https", "localhost", server.port(), "/api/support/agent/join"));
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.body.value_or(""), R"({"ok":true})");
    }
    {
        LoopbackServer server(tlsServer(pki.server, seen, Serve::wss));
        const auto result = openSocket(address("wss", "localhost", server.port(), "/api/support/agent/ws?token=t"));
        EXPECT_EQ(result.opens, 1);
        EXPECT_EQ(result.texts, std::vector<std::string>{R"({"type":"hello"})"});
        EXPECT_EQ(result.closes, std::vector<int>{0});
    }
    // One request from the https post and one upgrade request from the wss socket.
    EXPECT_EQ(seen->requests.load(), 2);
}

TEST_F(TlsTest, TrustedCertificateForAnotherHostIsRefused) {
    // The certificate chains to the trusted CA but names support.example, while the client
    // connects to localhost, so the name check fails.
    const auto pki = test::certificateAuthorityAndServer({"DNS:support.example"});
    trust(pki.authority.certificatePem);
    startNetwork();
    auto seen = std::make_shared<Seen>();
    {
        LoopbackServer server(tlsServer(pki.server, seen, Serve::https));
        EXPECT_EQ(post(address("https", "localhost", server.port(), "/")).status, 0);
    }
    {
        LoopbackServer server(tlsServer(pki.server, seen, Serve::wss));
        EXPECT_EQ(openSocket(address("wss", "localhost", server.port(), "/ws")).closes, std::vector<int>{0});
    }
    EXPECT_EQ(seen->requests.load(), 0);
}

TEST_F(TlsTest, CertificateNamingOnlyTheHostNameDoesNotCoverItsAddress) {
    const auto pki = test::certificateAuthorityAndServer({"DNS:localhost"});
    trust(pki.authority.certificatePem);
    startNetwork();
    auto seen = std::make_shared<Seen>();
    LoopbackServer server(tlsServer(pki.server, seen, Serve::https));
    EXPECT_EQ(post(address("https", "127.0.0.1", server.port(), "/")).status, 0);
    EXPECT_EQ(seen->requests.load(), 0);
}

TEST_F(TlsTest, CertificateListingTheAddressVerifiesForIt) {
    const auto pki = test::certificateAuthorityAndServer({"IP:127.0.0.1"});
    trust(pki.authority.certificatePem);
    startNetwork();
    auto seen = std::make_shared<Seen>();
    LoopbackServer server(tlsServer(pki.server, seen, Serve::https));
    EXPECT_EQ(post(address("https", "127.0.0.1", server.port(), "/")).status, 200);
}

// The certificate is trusted and names the host, but is no longer valid.
TEST_F(TlsTest, ExpiredCertificateIsRefusedAndGetsNoRequest) {
    // The CA is trusted and the name matches, so only the validity period can cause the refusal;
    // no handshake completes at all.
    const auto pki = test::certificateAuthorityAndServer({"DNS:localhost"}, test::Validity::expired);
    trust(pki.authority.certificatePem);
    startNetwork();
    auto seen = std::make_shared<Seen>();
    for (const Serve serve : {Serve::https, Serve::wss}) {
        LoopbackServer server(tlsServer(pki.server, seen, serve));
        if (serve == Serve::https) {
            EXPECT_EQ(post(address("https", "localhost", server.port(), "/api/support/agent/join")).status, 0);
        } else {
            EXPECT_EQ(openSocket(address("wss", "localhost", server.port(), "/api/support/agent/ws?token=t")).closes,
                      std::vector<int>{0});
        }
    }
    EXPECT_EQ(seen->requests.load(), 0);
    EXPECT_EQ(seen->handshakes.load(), 0);
}

// A server with a trusted, valid certificate that speaks nothing newer than TLS 1.0.
TEST_F(TlsTest, ServerOfferingOnlyTls10IsRefusedAndGetsNoRequest) {
    const auto pki = test::certificateAuthorityAndServer({"DNS:localhost", "IP:127.0.0.1"});
    trust(pki.authority.certificatePem);
    startNetwork();
    auto seen = std::make_shared<Seen>();
    {
        // Proves the 1.0-only server works with a client that accepts 1.0, so the refusals below
        // are about the protocol version and not about a broken server.
        LoopbackServer legacy(tlsServer(pki.server, seen, Serve::https, Protocols::tls10Only));
        ASSERT_TRUE(legacyClientConnects(legacy.port(), pki.authority.certificatePem))
            << "the test server does not speak TLS 1.0";
    }
    // The legacy client's successful handshake is already counted in seen. Taking the count here
    // means the check below requires the product clients to add no completed handshakes.
    const int spokenTo = seen->handshakes.load();
    for (const Serve serve : {Serve::https, Serve::wss}) {
        LoopbackServer server(tlsServer(pki.server, seen, serve, Protocols::tls10Only));
        if (serve == Serve::https) {
            EXPECT_EQ(post(address("https", "localhost", server.port(), "/api/support/agent/join")).status, 0);
        } else {
            EXPECT_EQ(openSocket(address("wss", "localhost", server.port(), "/api/support/agent/ws?token=t")).closes,
                      std::vector<int>{0});
        }
    }
    EXPECT_EQ(seen->handshakes.load(), spokenTo);
    EXPECT_EQ(seen->requests.load(), 0);
}

}  // namespace
}  // namespace ondrava
