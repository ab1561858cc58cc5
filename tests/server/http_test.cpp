// The transport against real loopback servers: headers, redirects and the token, protocols,
// time-outs, streamed downloads, multipart bodies and HTTPS verification.

#include "server/http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "server/test_server.h"
#include "support/noise.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace http = brm::http;
using brm::test::TestServer;

http::Request get(const std::string& url, http::Timeouts t = {5s, 5s}) {
    http::Request req;
    req.url = url;
    req.timeouts = t;
    return req;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    char out[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

std::uintmax_t fs_size(const std::filesystem::path& p) {
    std::error_code ec;
    auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

// Every way a download may share its work between threads, so each is tried on any machine.
constexpr http::Workers ALL_WORKERS[] = {http::Workers::None, http::Workers::Writer,
                                         http::Workers::WriterAndHasher};

const char* workers_name(http::Workers w) {
    switch (w) {
        case http::Workers::None: return "one thread";
        case http::Workers::Writer: return "writer thread";
        case http::Workers::WriterAndHasher: return "writer and hasher threads";
        default: return "auto";
    }
}

http::TransportError perform_error(http::Session& s, const http::Request& req) {
    try {
        s.perform(req);
    } catch (const http::TransportError& e) {
        return e;
    }
    ADD_FAILURE() << "no TransportError for " << req.url;
    return http::TransportError(http::Failure::Other, 0, "", "", false);
}

// The few socket calls RawListener makes that differ between POSIX sockets and Winsock
// (socket_t and INVALID_SOCKET come from httplib.h, which also starts Winsock).
#ifdef _WIN32
using socket_len = int;
constexpr int shut_both = SD_BOTH;
constexpr int no_sigpipe = 0;  // Windows raises no SIGPIPE
void close_socket(socket_t s) {
    ::closesocket(s);
}
#else
using socket_len = socklen_t;
constexpr int shut_both = SHUT_RDWR;
constexpr int no_sigpipe = MSG_NOSIGNAL;
void close_socket(socket_t s) {
    ::close(s);
}
#endif

// A loopback listener that answers one connection with `reply` and closes it: a service on
// that port that does not speak HTTP. With `reset`, it answers nothing and resets the
// connection once the request has come.
class RawListener {
public:
    explicit RawListener(std::string reply, bool reset = false) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socket_len len = sizeof addr;
        if (fd_ == INVALID_SOCKET || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, reply = std::move(reply), reset] {
            const socket_t c = ::accept(fd_, nullptr, nullptr);
            if (c == INVALID_SOCKET)
                return;
            char buf[4096];
            (void)::recv(c, buf, sizeof buf, 0);
            if (reset) {
                const linger abort_on_close{1, 0};  // the close then sends RST, not FIN
                ::setsockopt(c, SOL_SOCKET, SO_LINGER,
                             reinterpret_cast<const char*>(&abort_on_close), sizeof abort_on_close);
            } else {
                (void)::send(c, reply.data(), static_cast<int>(reply.size()), no_sigpipe);
            }
            close_socket(c);
        });
    }
    ~RawListener() {
        ::shutdown(fd_, shut_both);  // wakes an accept that never got a client
        thread_.join();
        close_socket(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

private:
    socket_t fd_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpSession, SendsDefaultHeadersAndEncodedQuery) {
    TestServer server;
    server.http().Get("/h", [](const auto&, auto& res) { res.set_content("ok", "text/plain"); });
    server.start();
    http::Session session({.bearer_token = "s3cret"});
    auto req = get(server.url() + "/h");
    req.query = {{"purpose", "a b&c=d"}, {"x", "ñ"}};
    auto res = session.perform(req);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "ok");
    auto seen = server.seen().at(0);
    EXPECT_EQ(seen.header("User-Agent"), "BrasmereClient/1.5.0");
    EXPECT_EQ(seen.header("Authorization"), "Bearer s3cret");
    EXPECT_EQ(seen.params.find("purpose")->second, "a b&c=d");
    EXPECT_EQ(seen.params.find("x")->second, "ñ");

    // The update check's session has no token and sends no Authorization at all.
    http::Session anonymous;
    anonymous.perform(get(server.url() + "/h"));
    EXPECT_FALSE(server.seen().back().has_header("Authorization"));
    EXPECT_EQ(server.seen().back().header("User-Agent"), "BrasmereClient/1.5.0");
}

TEST(HttpSession, KeepsTheConnectionBetweenRequests) {
    TestServer server;
    server.http().Get("/h", [](const auto&, auto& res) { res.set_content("ok", "text/plain"); });
    server.start();
    http::Session session;
    session.perform(get(server.url() + "/h"));
    session.perform(get(server.url() + "/h"));
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
}

TEST(HttpSession, TokenFollowsOnlyRedirectsToTheSameOrigin) {
    TestServer origin, other;
    other.http().Get("/target", [](const auto&, auto& res) { res.set_content("B", "text/plain"); });
    other.start();
    origin.http().Get("/target",
                      [](const auto&, auto& res) { res.set_content("A", "text/plain"); });
    origin.http().Get("/same",
                      [&](const auto&, auto& res) { res.set_redirect(origin.url() + "/target"); });
    // Same host, other port: a different origin, so the token must stay behind.
    origin.http().Get(
        "/away", [&](const auto&, auto& res) { res.set_redirect(other.url() + "/target", 307); });
    origin.start();

    struct Case {
        const char* path;
        TestServer* lands_on;
        const char* body;
        bool token_expected;
    } cases[] = {{"/same", &origin, "A", true}, {"/away", &other, "B", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        http::Session session({.bearer_token = "s3cret"});
        auto res = session.perform(get(origin.url() + c.path));
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, c.body);
        auto seen = c.lands_on->seen();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().path, "/target");
        EXPECT_EQ(seen.back().has_header("Authorization"), c.token_expected);
        if (c.token_expected) {
            EXPECT_EQ(seen.back().header("Authorization"), "Bearer s3cret");
        }
    }
}

// A failure as the player and the log get it: our Spanish reason for the player, libcurl's
// text for the log, never the token.
struct FailureCase {
    std::string url;
    http::Failure failure;
    std::string reason;
};

void expect_classified(const FailureCase& c) {
    SCOPED_TRACE(c.url);
    http::Session session({.bearer_token = "s3cret"});
    auto e = perform_error(session, get(c.url, {3s, 3s}));
    EXPECT_EQ(e.failure(), c.failure) << e.detail();
    EXPECT_EQ(e.reason(), c.reason) << e.detail();
    EXPECT_FALSE(e.body_started());
    EXPECT_FALSE(e.detail().empty());
    EXPECT_NE(e.detail(), e.reason());
    EXPECT_NE(std::string(e.what()).find(e.detail()), std::string::npos);
    EXPECT_EQ(e.detail().find("s3cret"), std::string::npos);
}

TEST(HttpSession, FailuresAreClassified) {
    TestServer server;
    server.http().Get("/to-file",
                      [](const auto&, auto& res) { res.set_redirect("file:///etc/passwd"); });
    server.http().Get("/loop", [&](const auto&, auto& res) { res.set_redirect("/loop"); });
    server.start();
    TestServer closed;
    closed.start();
    const std::string refused = closed.url() + "/x";
    closed.stop();
    RawListener not_http("SSH-2.0-OpenSSH_9.2\r\n");

    const FailureCase cases[] = {
        {refused, http::Failure::Connect, http::transport_reason(CURLE_COULDNT_CONNECT)},
        {"http://[::1", http::Failure::BadUrl, http::transport_reason(CURLE_URL_MALFORMAT)},
        {"ftp://127.0.0.1:1/x", http::Failure::BadUrl,
         http::transport_reason(CURLE_UNSUPPORTED_PROTOCOL)},
        {"file:///etc/passwd", http::Failure::BadUrl,
         http::transport_reason(CURLE_UNSUPPORTED_PROTOCOL)},
        {server.url() + "/to-file", http::Failure::BadUrl,
         http::transport_reason(CURLE_UNSUPPORTED_PROTOCOL)},
        {server.url() + "/loop", http::Failure::TooManyRedirects,
         http::transport_reason(CURLE_TOO_MANY_REDIRECTS)},
        // A label over 63 characters fails inside the resolver library, so the test sends no
        // query to the machine's name server, which is not on loopback.
        {"http://" + std::string(64, 'b') + ".invalid/", http::Failure::Resolve,
         http::transport_reason(CURLE_COULDNT_RESOLVE_HOST)},
        {not_http.url(), http::Failure::Broken, http::transport_reason(CURLE_WEIRD_SERVER_REPLY)},
    };
    for (const FailureCase& c : cases)
        expect_classified(c);
}

// Apart from the table above: Wine cannot make a socket's close a reset (it sends FIN), so the
// Windows run leaves this case out by name.
TEST(HttpSession, AConnectionResetBeforeTheAnswerIsBroken) {
    RawListener resetting("", true);
    expect_classified(
        {resetting.url(), http::Failure::Broken, http::transport_reason(CURLE_RECV_ERROR)});
}

// Every result code of libcurl gets a Spanish sentence of ours: the common ones their own, the
// rest one that names the code. None is libcurl's English.
TEST(TransportReason, CommonCurlCodesHaveTheirOwnSpanishSentence) {
    const std::string general = "de libcurl); el detalle queda en client.log.";
    struct Case {
        CURLcode code;
        const char* starts;
    } cases[] = {
        {CURLE_COULDNT_CONNECT, "el servidor no acepta conexiones"},
        {CURLE_OPERATION_TIMEDOUT, "el servidor no contestó a tiempo"},
        {CURLE_COULDNT_RESOLVE_HOST, "no existe un servidor con ese nombre"},
        {CURLE_COULDNT_RESOLVE_PROXY, "no se encontró el proxy"},
        {CURLE_PEER_FAILED_VERIFICATION, "el certificado del servidor no es válido"},
        {CURLE_SSL_CONNECT_ERROR, "no se pudo establecer la conexión segura"},
        {CURLE_SSL_CACERT_BADFILE, "no se pudieron leer los certificados de confianza"},
        {CURLE_RECV_ERROR, "se cortó la conexión con el servidor"},
        {CURLE_SEND_ERROR, "se cortó la conexión mientras se mandaban datos"},
        {CURLE_GOT_NOTHING, "el servidor cerró la conexión sin contestar"},
        {CURLE_PARTIAL_FILE, "la respuesta del servidor llegó incompleta"},
        {CURLE_WEIRD_SERVER_REPLY, "lo que contesta en esa dirección no es un servidor web"},
        {CURLE_URL_MALFORMAT, "la dirección del servidor no es válida"},
        {CURLE_UNSUPPORTED_PROTOCOL, "la dirección tiene que empezar con http://"},
        {CURLE_TOO_MANY_REDIRECTS, "el servidor redirigió el pedido demasiadas veces"},
        {CURLE_HTTP2, "la respuesta del servidor llegó mal formada"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(curl_easy_strerror(c.code));
        const std::string text = http::transport_reason(c.code);
        EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
        EXPECT_EQ(text.find(general), std::string::npos) << text;
    }
    for (int code = 1; code < CURL_LAST; ++code) {
        SCOPED_TRACE(code);
        const std::string text = http::transport_reason(code);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '.');
        EXPECT_NE(text, curl_easy_strerror(static_cast<CURLcode>(code)));
    }
    EXPECT_EQ(http::transport_reason(CURLE_FTP_ACCEPT_FAILED),
              "falló la conexión (código 10 " + general);
}

// The read time-out bounds each wait for data: a slow but steady body that takes twice the
// time-out passes, a stall in the body or before the answer fails within a few seconds.
TEST(HttpSession, ReadTimeoutBoundsEachWaitNotTheWholeTransfer) {
    TestServer server;
    server.http().Get("/steady", [&](const auto&, auto& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 8; ++i) {
                if (!server.pause(250ms) || !sink.write("0123456789", 10))
                    return false;
            }
            sink.done();
            return true;
        });
    });
    server.http().Get("/stall", [&](const auto&, auto& res) {
        res.set_content_provider(20, "text/plain", [&](size_t, size_t, httplib::DataSink& sink) {
            sink.write("0123456789", 10);
            server.pause(10s);
            return false;
        });
    });
    server.http().Get("/silent", [&](const auto&, auto& res) {
        server.pause(10s);
        res.set_content("late", "text/plain");
    });
    server.start();
    http::Session session;

    auto steady = session.perform(get(server.url() + "/steady", {1s, 1s}));
    EXPECT_EQ(steady.body.size(), 80u);

    struct Case {
        const char* path;
        bool body_started;
    } cases[] = {{"/stall", true}, {"/silent", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto start = std::chrono::steady_clock::now();
        auto e = perform_error(session, get(server.url() + c.path, {1s, 1s}));
        EXPECT_EQ(e.failure(), http::Failure::ReadTimeout);
        EXPECT_EQ(e.body_started(), c.body_started);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
}

class PieceRecorder : public http::BodySink {
public:
    void write(std::string_view piece) override {
        largest = std::max(largest, piece.size());
        bytes += piece;
    }
    std::size_t largest = 0;
    std::string bytes;
};

TEST(HttpSession, SinkGetsSuccessBodiesInBoundedPiecesAndErrorBodiesStayInTheResponse) {
    const std::string big = brm::test::noise(3 * http::MAX_PIECE + 5, 42);
    TestServer server;
    server.http().Get("/big",
                      [&](const auto&, auto& res) { res.set_content(big, "application/zip"); });
    server.http().Get("/missing", [](const auto&, auto& res) {
        res.status = 404;
        res.set_content(R"({"detail":"no"})", "application/json");
    });
    server.start();
    http::Session session;

    PieceRecorder ok;
    auto res = session.perform(get(server.url() + "/big"), &ok);
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(res.body.empty());
    EXPECT_EQ(ok.bytes, big);
    EXPECT_LE(ok.largest, http::MAX_PIECE);

    PieceRecorder error;
    auto missing = session.perform(get(server.url() + "/missing"), &error);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"detail":"no"})");
    EXPECT_TRUE(error.bytes.empty());
}

// Answers kept in memory: a large success body arrives whole; an endless error body is read
// only as far as its detail needs, so it cannot hold the caller.
TEST(HttpSession, BodiesInMemoryAreWholeOrBoundedForErrors) {
    const std::string large(2 * http::MAX_PIECE + 3, 'j');
    TestServer server;
    server.http().Get("/large",
                      [&](const auto&, auto& res) { res.set_content(large, "application/json"); });
    server.http().Get("/endless", [&](const auto&, auto& res) {
        res.status = 500;
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            const std::string piece(16 * 1024, 'e');
            while (server.pause(0ms)) {
                if (!sink.write(piece.data(), piece.size()))
                    return false;
            }
            return false;
        });
    });
    server.start();
    http::Session session;
    EXPECT_TRUE(session.perform(get(server.url() + "/large")).body == large);

    auto start = std::chrono::steady_clock::now();
    auto endless = session.perform(get(server.url() + "/endless"));
    EXPECT_EQ(endless.status, 500);
    EXPECT_GE(endless.body.size(), 300u);
    EXPECT_LE(endless.body.size(), 1024u * 1024u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The session stays usable after the transfer it stopped.
    EXPECT_TRUE(session.perform(get(server.url() + "/large")).body == large);
}

TEST(DownloadToFile, WritesHashesAndCreatesNoFileForAnError) {
    const std::string big = brm::test::noise(2 * http::MAX_PIECE + 17, 42);
    TestServer server;
    server.http().Get("/big",
                      [&](const auto&, auto& res) { res.set_content(big, "application/zip"); });
    server.http().Get("/empty", [](const auto&, auto& res) { res.status = 200; });
    server.http().Get("/missing", [](const auto&, auto& res) {
        res.status = 404;
        res.set_content("nope", "text/plain");
    });
    server.start();
    brm::test::TempDir dir;
    http::Session session;

    struct Case {
        const char* path;
        long status;
        std::optional<std::string> file;  // nullopt: no file may exist
    } cases[] = {{"/big", 200, big}, {"/empty", 200, ""}, {"/missing", 404, std::nullopt}};
    for (const http::Workers workers : ALL_WORKERS)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + ", " + workers_name(workers));
            auto dest = dir / ("out" + std::string(c.path).substr(1));
            std::filesystem::remove(dest);
            auto got = http::download_to_file(session, get(server.url() + c.path), dest, workers);
            EXPECT_EQ(got.response.status, c.status);
            EXPECT_EQ(std::filesystem::exists(dest), c.file.has_value());
            EXPECT_EQ(got.file_created, c.file.has_value());
            if (c.file) {
                EXPECT_EQ(brm::test::read_file(dest), *c.file);
                EXPECT_EQ(got.sha256, sha256_hex(*c.file));
            } else {
                EXPECT_EQ(got.response.body, "nope");
            }
        }
}

TEST(DownloadToFile, ReplacesAnOldFile) {
    TestServer server;
    server.http().Get("/a", [](const auto&, auto& res) { res.set_content("new", "text/plain"); });
    server.start();
    brm::test::TempDir dir;
    brm::test::write_file(dir / "dest", "old content that is longer");
    http::Session session;
    http::download_to_file(session, get(server.url() + "/a"), dir / "dest");
    EXPECT_EQ(brm::test::read_file(dir / "dest"), "new");
}

TEST(DownloadToFile, CutBodyKeepsWhatArrived) {
    TestServer server;
    server.http().Get("/cut", [](const auto&, auto& res) {
        res.set_content_provider(1000, "application/zip",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write(std::string(400, 'x').data(), 400);
                                     return false;  // closes the connection midway
                                 });
    });
    server.start();
    brm::test::TempDir dir;
    http::Session session;
    for (const http::Workers workers : ALL_WORKERS) {
        SCOPED_TRACE(workers_name(workers));
        try {
            http::download_to_file(session, get(server.url() + "/cut"), dir / "part", workers);
            ADD_FAILURE() << "a cut body must fail";
        } catch (const http::TransportError& e) {
            EXPECT_EQ(e.failure(), http::Failure::Broken) << e.detail();
            EXPECT_TRUE(e.body_started());
            EXPECT_EQ(e.status(), 200);
        }
        EXPECT_EQ(brm::test::read_file(dir / "part"), std::string(400, 'x'));
    }
}

// The kept bytes are hashed before the new ones, whichever thread hashes those.
TEST(DownloadToFile, AContinuedFileIsHashedWhole) {
    const std::string body = brm::test::noise(2 * http::MAX_PIECE + 17, 7);
    const std::size_t kept = 300'001;
    TestServer server;
    server.http().Get("/a", [&](const auto&, auto& res) { res.set_content(body, "text/plain"); });
    server.start();
    brm::test::TempDir dir;
    http::Session session;
    for (const http::Workers workers : ALL_WORKERS) {
        SCOPED_TRACE(workers_name(workers));
        // Bytes past the kept ones are cut before the rest is appended.
        brm::test::write_file(dir / "part", body.substr(0, kept) + "stale tail");
        auto got = http::download_to_file(session, get(server.url() + "/a"), dir / "part",
                                          {kept, body.size()}, workers);
        EXPECT_EQ(got.response.status, 206);
        EXPECT_EQ(got.sha256, sha256_hex(body));
        EXPECT_TRUE(brm::test::read_file(dir / "part") == body);
    }
}

TEST(DownloadToFile, UnwritableTargetIsAFileSystemError) {
    const std::string big = brm::test::noise(3 * http::MAX_PIECE, 42);
    TestServer server;
    server.http().Get("/a", [&](const auto&, auto& res) { res.set_content(big, "text/plain"); });
    server.start();
    brm::test::TempDir dir;
    std::vector<std::filesystem::path> targets = {dir / "no" / "such" / "dest"};
    // A device that accepts the open and refuses every write: the failure comes mid-body.
    if (std::filesystem::exists("/dev/full"))
        targets.push_back("/dev/full");
    for (const http::Workers workers : ALL_WORKERS)
        for (const auto& dest : targets) {
            SCOPED_TRACE(dest.string() + ", " + workers_name(workers));
            http::Session session;
            try {
                http::download_to_file(session, get(server.url() + "/a"), dest, workers);
                ADD_FAILURE() << "no error";
            } catch (const brm::FsError& e) {
                EXPECT_NE(std::string(e.what()).find(dest.string()), std::string::npos) << e.what();
            }
        }
}

// Also through a 307, for which libcurl rewinds the file part through our seek callback.
TEST(HttpSession, MultipartPartsGoInOrderWithTheFileFromItsStream) {
    TestServer server;
    std::vector<httplib::MultipartFormData> parts;
    std::string content_type;
    server.http().Post("/up", [&](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& read) {
        content_type = req.get_header_value("Content-Type");
        read(
            [&](const httplib::MultipartFormData& header) {
                parts.push_back(header);
                return true;
            },
            [&](const char* d, size_t n) {
                parts.back().content.append(d, n);
                return true;
            });
        res.set_content("{}", "application/json");
    });
    server.http().Post("/moved", [](const auto&, auto& res) { res.set_redirect("/up", 307); });
    server.start();
    brm::test::TempDir dir;
    const std::string zip = brm::test::noise(300000, 42);
    brm::test::write_file(dir / "w.zip", zip);

    for (const char* path : {"/up", "/moved"}) {
        SCOPED_TRACE(path);
        parts.clear();
        std::ifstream in(dir / "w.zip", std::ios::binary);
        http::Request req = get(server.url() + path);
        req.method = http::Method::Post;
        req.form = {{.name = "base_stamp", .value = ""},
                    {.name = "force", .value = "false"},
                    {.name = "archive",
                     .filename = "w.zip",
                     .content_type = "application/zip",
                     .stream = &in,
                     .size = zip.size()}};
        http::Session session;
        EXPECT_EQ(session.perform(req).status, 200);

        EXPECT_EQ(content_type.rfind("multipart/form-data; boundary=", 0), 0u) << content_type;
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0].name, "base_stamp");
        EXPECT_EQ(parts[0].filename, "");
        EXPECT_EQ(parts[0].content, "");
        EXPECT_EQ(parts[1].name, "force");
        EXPECT_EQ(parts[1].content, "false");
        EXPECT_EQ(parts[2].name, "archive");
        EXPECT_EQ(parts[2].filename, "w.zip");
        EXPECT_EQ(parts[2].content_type, "application/zip");
        EXPECT_TRUE(parts[2].content == zip);
    }
}

// The test server speaks HTTPS only where cpp-httplib has OpenSSL (test_server.h).
#if BRM_TEST_SERVER_TLS
TEST(HttpSession, HttpsIsVerifiedAndTrustsOnlyTheGivenAuthority) {
    brm::test::TempDir dir;
    auto cert = brm::test::make_self_signed(dir.path());
    TestServer server(cert.cert, cert.key);
    server.http().Get("/h", [](const auto&, auto& res) { res.set_content("ok", "text/plain"); });
    server.start();

    http::Session untrusted;
    const auto refused = perform_error(untrusted, get(server.url() + "/h"));
    EXPECT_EQ(refused.failure(), http::Failure::Tls);
    EXPECT_EQ(refused.reason(), http::transport_reason(CURLE_PEER_FAILED_VERIFICATION))
        << refused.detail();

    http::Session trusted({.ca_file = cert.cert});
    EXPECT_EQ(trusted.perform(get(server.url() + "/h")).body, "ok");

    // The certificate names 127.0.0.1 only: the same server under another name is refused.
    auto other_name = "https://localhost:" + std::to_string(server.port()) + "/h";
    EXPECT_EQ(perform_error(trusted, get(other_name)).failure(), http::Failure::Tls);
}

// As the curl tool, a session given no authorities trusts the file CURL_CA_BUNDLE names; an
// authority given to the session wins over it, and an empty variable counts as unset.
TEST(HttpSession, CurlCaBundleNamesTheAuthorityOfASessionGivenNone) {
    brm::test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "servidor");
    std::filesystem::create_directories(dir.path() / "otro");
    auto cert = brm::test::make_self_signed(dir.path() / "servidor");
    auto other = brm::test::make_self_signed(dir.path() / "otro");
    TestServer server(cert.cert, cert.key);
    server.http().Get("/h", [](const auto&, auto& res) { res.set_content("ok", "text/plain"); });
    server.start();
    struct Case {
        std::optional<std::string> bundle;
        std::optional<std::filesystem::path> given;
        bool trusted;
    } cases[] = {
        {std::nullopt, std::nullopt, false},         // the system's store
        {"", std::nullopt, false},                   // the same
        {cert.cert.string(), std::nullopt, true},    // the variable's authority
        {other.cert.string(), std::nullopt, false},  // another one
        {other.cert.string(), cert.cert, true},      // the session's own wins
        {cert.cert.string(), other.cert, false},     // the same, the other way round
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle.value_or("(sin variable)") + " / " +
                     (c.given ? c.given->string() : "(ninguna)"));
        const brm::test::ScopedEnv bundle("CURL_CA_BUNDLE", c.bundle);
        http::Session session({.ca_file = c.given});
        if (c.trusted) {
            EXPECT_EQ(session.perform(get(server.url() + "/h")).body, "ok");
        } else {
            EXPECT_EQ(perform_error(session, get(server.url() + "/h")).failure(),
                      http::Failure::Tls);
        }
    }
}

#endif  // BRM_TEST_SERVER_TLS

}  // namespace

// Time-outs are looked at every tick, not once a second: each fires well within a second of its
// value (a check once a second would fire the 300 ms one after 1 s). The margin is wide so that
// a busy machine, or Wine's timers, never decide the case.
TEST(HttpSession, TimeOutsFireWithinAFractionOfASecondOfTheirValue) {
    TestServer server;
    server.http().Get("/silent", [&](const auto&, auto& res) {
        server.pause(10s);
        res.set_content("late", "text/plain");
    });
    server.http().Get("/stall", [&](const auto&, auto& res) {
        res.set_content_provider(20, "text/plain", [&](size_t, size_t, httplib::DataSink& sink) {
            sink.write("0123456789", 10);
            server.pause(10s);
            return false;
        });
    });
    server.start();
    http::Session session;
    for (const char* path : {"/silent", "/stall"}) {
        SCOPED_TRACE(path);
        for (auto limit : {300ms, 700ms}) {
            auto start = std::chrono::steady_clock::now();
            auto e = perform_error(session, get(server.url() + path, {5s, limit}));
            auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(e.failure(), http::Failure::ReadTimeout);
            EXPECT_GE(took, limit);
            EXPECT_LT(took, limit + 500ms);
        }
    }
}

// The figures of a download count the success body only, and a cancel stops it at once,
// mid-body as before the answer.
TEST(HttpSession, DownloadReportsItsBodyAndStopsOnCancel) {
    const std::string body = brm::test::noise(1 << 20, 42);
    TestServer server;
    server.http().Get("/slow", [&](const auto&, auto& res) {
        res.set_content_provider(body.size(), "application/zip",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     sink.write(body.data() + offset, 16 * 1024);
                                     return server.pause(5ms);
                                 });
    });
    server.http().Get("/silent", [&](const auto&, auto& res) {
        server.pause(10s);
        res.set_content("late", "text/plain");
    });
    server.http().Get("/moved", [](const auto&, auto& res) { res.set_redirect("/slow"); });
    server.start();
    brm::test::TempDir dir;
    http::Session session;

    // Whole: the figures climb to the body's size and never pass or go back.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    http::Request req = get(server.url() + "/moved");
    req.hooks.on_progress = [&](std::uint64_t done, std::uint64_t total) {
        seen.emplace_back(done, total);
    };
    auto got = http::download_to_file(session, req, dir / "whole");
    EXPECT_EQ(got.sha256, sha256_hex(body));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t{body.size()}, std::uint64_t{body.size()}));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    // Cancelled when a quarter has arrived, and before any answer.
    for (const char* path : {"/slow", "/silent"}) {
        SCOPED_TRACE(path);
        std::atomic<bool> cancel{false};
        http::Request r = get(server.url() + path);
        r.hooks.cancel = &cancel;
        r.hooks.on_progress = [&](std::uint64_t done, std::uint64_t) {
            if (done >= body.size() / 4)
                cancel = true;
        };
        std::thread later;
        if (std::string(path) == "/silent")
            later = std::thread([&] {
                std::this_thread::sleep_for(200ms);
                cancel = true;
            });
        auto start = std::chrono::steady_clock::now();
        try {
            http::download_to_file(session, r, dir / "cut");
            ADD_FAILURE() << "no error";
        } catch (const http::TransportError& e) {
            EXPECT_EQ(e.failure(), http::Failure::Cancelled);
        }
        if (later.joinable())
            later.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_LT(fs_size(dir / "cut"), body.size());
    }
}

// An upload tells how much of its file went out; a cancel stops it, and the last bytes wait for
// the caller's commit, so a refused commit means the server never had the whole file.
TEST(HttpSession, UploadReportsItsFileAndStopsOnCancelOrARefusedCommit) {
    TestServer server;
    // What each request's handler read, by the case it came from: a cancelled request's handler
    // may still be reading while the next case's has begun.
    struct Read {
        std::size_t bytes = 0;
        bool whole = false;
    };
    std::mutex mu;
    std::condition_variable ended;
    std::map<std::string, Read> reads;
    server.http().Post("/up", [&](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& read) {
        Read r;
        r.whole = read([](const httplib::MultipartFormData&) { return true; },
                       [&](const char*, size_t n) {
                           r.bytes += n;
                           return server.pause(1ms);  // a slow reader: sending takes a while
                       });
        {
            std::lock_guard lock(mu);
            reads[req.get_param_value("case")] = r;
        }
        ended.notify_all();
        res.set_content("{}", "application/json");
    });
    server.start();
    brm::test::TempDir dir;
    const std::string zip = brm::test::noise(4 << 20, 42);
    brm::test::write_file(dir / "w.zip", zip);
    http::Session session;
    // Once the handler of `name`'s request has read all it will get.
    const auto read_by = [&](const std::string& name) {
        std::unique_lock lock(mu);
        EXPECT_TRUE(ended.wait_for(lock, 30s, [&] { return reads.count(name) > 0; }))
            << "el servidor no terminó de leer";
        return reads[name];
    };

    struct Case {
        const char* name;
        bool cancel_midway;
        bool commit_answer;
    } cases[] = {{"cancelled", true, true}, {"refused", false, false}, {"committed", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ifstream in(dir / "w.zip", std::ios::binary);
        std::atomic<bool> cancel{false};
        std::vector<std::uint64_t> done_seen;
        int commits = 0;
        http::Request req = get(server.url() + "/up?case=" + c.name);
        req.method = http::Method::Post;
        req.form = {{.name = "archive",
                     .filename = "w.zip",
                     .content_type = "application/zip",
                     .stream = &in,
                     .size = zip.size()}};
        req.hooks.cancel = &cancel;
        req.hooks.on_progress = [&](std::uint64_t done, std::uint64_t total) {
            EXPECT_EQ(total, zip.size());
            done_seen.push_back(done);
            if (c.cancel_midway && done >= zip.size() / 4)
                cancel = true;
        };
        req.hooks.commit = [&] {
            ++commits;
            return c.commit_answer;
        };
        if (c.cancel_midway || !c.commit_answer) {
            try {
                session.perform(req);
                ADD_FAILURE() << "no error";
            } catch (const http::TransportError& e) {
                EXPECT_EQ(e.failure(), http::Failure::Cancelled);
            }
            const Read r = read_by(c.name);
            EXPECT_LT(r.bytes, zip.size());
            EXPECT_FALSE(r.whole);
            EXPECT_LT(done_seen.back(), zip.size());
        } else {
            EXPECT_EQ(session.perform(req).status, 200);
            EXPECT_TRUE(read_by(c.name).whole);
            EXPECT_EQ(done_seen.back(), zip.size());
        }
        EXPECT_EQ(commits, c.cancel_midway ? 0 : 1);
        EXPECT_TRUE(std::is_sorted(done_seen.begin(), done_seen.end()));
    }
}
