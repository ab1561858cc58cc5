// What a hostile peer on the network can try against the server, each refused without harming
// the server or the other clients.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "fixture.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace brm::devserver::test {
namespace {

// Sends `bytes` as they are on a fresh connection and returns the answer's status line, read
// without sending anything more: an answer that comes before the whole body was sent shows the
// server decided on the headers alone.
std::string raw_status_line(int port, const std::string& bytes) {
    const int fd = brm::test::connect_loopback(port, std::chrono::seconds(10));
    if (fd < 0)
        return "sin conexión";
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    const std::string answer = brm::test::read_status_line(fd);
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

using HardeningTest = ServerTest;

TEST_F(HardeningTest, DeeplyNestedJsonIsRefusedAndTheServerGoesOn) {
    const int id = server->add_world("Brasmere");
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto r = client().Post("/api/v1/worlds/" + std::to_string(id) + "/precheck", auth(ANA), deep,
                           "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(get("/api/v1/me")->status, 200);
}

TEST_F(HardeningTest, MalformedRequestFieldsAreAClientErrorWithoutLibraryText) {
    const int id = server->add_world("Brasmere");
    const nlohmann::json bad_format = {{"base_stamp", nullptr},
                                       {"content_size", 1},
                                       {"content_sha256", std::string(64, '0')},
                                       {"format", 5}};
    auto r = post_json("/api/v1/worlds/" + std::to_string(id) + "/precheck", bad_format);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body.find("type_error"), std::string::npos) << r->body;

    // A damaged archive's answer names no path of the server's.
    auto up = upload(id, "PK\x03\x04 esto no es un zip");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 400);
    EXPECT_EQ(up->body.find(data().string()), std::string::npos) << up->body;
    EXPECT_EQ(up->body.find("/tmp"), std::string::npos) << up->body;
}

TEST_F(HardeningTest, TokensAndHeadersWithControlCharactersAreRefused) {
    const std::string me = "GET /api/v1/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    } cases[] = {
        {"valid", me + "Authorization: Bearer " + ANA + "\r\n\r\n", "200"},
        {"NUL and more after the token",
         me + "Authorization: Bearer " + ANA + std::string("\0junk", 5) + "\r\n\r\n", "400"},
        {"a tab inside the token", me + "Authorization: Bearer token-de\tana\r\n\r\n", "401"},
        {"bare CR in a header", me + "X-Algo: a\rb\r\nAuthorization: Bearer " + ANA + "\r\n\r\n",
         "400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = raw_status_line(server->port(), c.request);
        EXPECT_NE(line.find(std::string(" ") + c.status + " "), std::string::npos) << line;
    }
}

// A request the server refuses on its headers is answered before its body is sent: a body
// promised and never sent shows the server did not wait to read it.
TEST_F(HardeningTest, ARefusedBodyIsNotRead) {
    const int id = server->add_world("Brasmere");
    const int hidden = server->add_world("Privado", std::nullopt, {"Bruno"});
    const std::string world = "/api/v1/worlds/" + std::to_string(id);
    constexpr std::uint64_t big = 300ull << 20;
    constexpr std::uint64_t plain = 900u << 10;  // within the limit of a plain body
    struct Case {
        const char* what;
        std::string path;
        std::string token;
        std::uint64_t length;  // promised, never sent
        const char* status;
    } cases[] = {
        {"an upload without a token", world + "/upload", "", big, "401"},
        {"an upload with an unknown token", world + "/upload", "otro-token", big, "401"},
        {"an upload to a hidden world", "/api/v1/worlds/" + std::to_string(hidden) + "/upload", ANA,
         big, "404"},
        {"an upload over the limit", world + "/upload", ANA, 9ull << 30, "413"},
        // A plain request's body is bounded too, and read only for a caller with a token.
        {"a precheck over the limit", world + "/precheck", ANA, big, "413"},
        {"a precheck without a token", world + "/precheck", "", plain, "401"},
        {"a session with an unknown token", "/api/v1/sessions/start", "otro-token", plain, "401"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool upload = c.path.ends_with("/upload");
        const std::string head =
            "POST " + c.path + " HTTP/1.1\r\nHost: x\r\n" +
            (c.token.empty() ? "" : "Authorization: Bearer " + c.token + "\r\n") +
            (upload ? "Content-Type: multipart/form-data; boundary=b\r\n"
                    : "Content-Type: application/json\r\n") +
            "Content-Length: " + std::to_string(c.length) + "\r\n\r\n";
        const int fd = brm::test::connect_loopback(server->port(), std::chrono::seconds(10));
        ASSERT_GE(fd, 0);
        (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string line = brm::test::read_status_line(fd);
        EXPECT_NE(line.find(std::string(" ") + c.status + " "), std::string::npos) << line;
        // The answer closes the connection: what the peer sends next is not read as another
        // request (whose head would run past its limit and get a second answer).
        const std::string more(128 << 10, 'x');
        (void)!::send(fd, more.data(), more.size(), MSG_NOSIGNAL);
        std::string rest;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            rest.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        EXPECT_EQ(rest.find("HTTP/1.1 "), std::string::npos) << rest;
    }
    EXPECT_EQ(get("/api/v1/me")->status, 200);
}

// A request's head is bounded in bytes and lines: past either, the server stops reading and
// answers 431 (or the peer sees its connection closed), and it goes on serving. Each hostile
// head carries a valid token and asks for /me, which the server would otherwise answer 200.
TEST_F(HardeningTest, ARequestHeadIsBoundedInBytesAndLines) {
    constexpr std::size_t total = 48u << 20;  // offered; the server must stop long before
    struct Case {
        const char* name;
        std::string head;        // up to where the filler starts
        std::string filler;      // sent again and again, up to `total` bytes in all
        std::size_t repeat_max;  // how many times at most
        bool served;
    } cases[] = {
        {"one endless header", "GET /api/v1/me HTTP/1.1\r\nX-Relleno: ", std::string(4096, 'a'),
         total / 4096, false},
        {"ten thousand small headers", "GET /api/v1/me HTTP/1.1\r\n", "a: b\r\n", 10000, false},
        {"an endless request line", "GET /api/v1/me?", std::string(4096, 'q'), total / 4096, false},
        {"a head near the limits", "GET /api/v1/me HTTP/1.1\r\n",
         "X-Relleno: " + std::string(200, 'r') + "\r\n", 150, true},
    };
    const std::string auth_line = std::string("Authorization: Bearer ") + ANA + "\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Offered o = offer(server->port(), c.served ? c.head + auth_line : c.head, c.filler,
                                c.repeat_max, c.served ? "\r\n" : auth_line + "Host: x\r\n\r\n");
        ASSERT_TRUE(o.connected);
        if (c.served) {
            EXPECT_NE(o.status.find(" 200 "), std::string::npos) << o.status;
            continue;
        }
        EXPECT_TRUE(o.status.empty() || o.status.find(" 431 ") != std::string::npos) << o.status;
        EXPECT_LT(o.sent, total / 2) << "the server read on past the limit";
    }
    EXPECT_EQ(get("/api/v1/me")->status, 200);
}

// A POST with neither a length nor a transfer coding has no body: what follows its head is not
// read as one (the library alone would read on, into memory or the upload's scratch file, until
// the peer closes).
TEST_F(HardeningTest, AStreamAfterAHeadWithoutALengthIsNotReadAsItsBody) {
    constexpr std::size_t total = 48u << 20;  // offered, never closed
    const std::string world = "/api/v1/worlds/" + std::to_string(server->add_world("Brasmere"));
    struct Case {
        const char* what;
        std::string path;
        std::string token;
        std::string content_type;
        const char* status;
    } cases[] = {
        {"a precheck without a token", world + "/precheck", "", "application/json", "401"},
        {"a precheck", world + "/precheck", ANA, "application/json", "400"},
        {"an upload", world + "/upload", ANA, "multipart/form-data; boundary=b", "400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string head =
            "POST " + c.path + " HTTP/1.1\r\nHost: x\r\n" +
            (c.token.empty() ? "" : "Authorization: Bearer " + c.token + "\r\n") +
            "Content-Type: " + c.content_type + "\r\n\r\n";
        const Offered o = offer(server->port(), head, std::string(4096, 'x'), total / 4096, "");
        ASSERT_TRUE(o.connected);
        EXPECT_NE(o.status.find(std::string(" ") + c.status + " "), std::string::npos) << o.status;
        EXPECT_LT(o.sent, total / 2) << "the server read on as if it were the body";
    }
    EXPECT_EQ(get("/api/v1/me")->status, 200);
}

class LimitedServerTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        server->stop();
        server.reset();
        Options o{data()};
        o.limits.max_entries = 4;
        o.limits.max_unpacked_bytes = 1 << 20;
        o.limits.max_ratio = 50;
        o.limits.user_quota_bytes = 4096;
        server = std::make_unique<Server>(o);
        world = server->add_world("Brasmere");
    }
    int world = 0;
};

TEST_F(LimitedServerTest, ArchivesOverTheLimitsAreRefusedFromTheirDirectory) {
    struct Case {
        const char* what;
        Files files;
        int status;
    } cases[] = {
        {"within the limits", {{"world.db", "datos"}, {"world.fwl", "meta"}}, 200},
        {"too many entries", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}, 413},
        {"too large unpacked", {{"world.db", std::string(2 << 20, 'x')}}, 413},
        {"too high a ratio", {{"world.db", std::string(200000, '\0')}}, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = upload(world, zip_of(c.files), "", true);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
    }
    EXPECT_EQ(server->versions(world).size(), 1u);
}

TEST_F(LimitedServerTest, AUserOverTheQuotaCannotStoreMore) {
    int stored = 0;
    for (int i = 0; i < 40; ++i) {
        auto r = upload(world, zip_of({{"world.db", "versión " + std::to_string(i)}}), "", true);
        ASSERT_TRUE(r);
        if (r->status != 200) {
            EXPECT_EQ(r->status, 413) << r->body;
            break;
        }
        ++stored;
    }
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 40);
    // The quota is the uploader's own: another user still can.
    EXPECT_EQ(upload(world, zip_of({{"world.db", "de Bruno"}}), "", true, BRUNO)->status, 200);
}

TEST_F(HardeningTest, RangesAreAnsweredOneAtATime) {
    const int id = server->add_world("Brasmere");
    const auto v = server->add_version_files(id, {{"world.db", std::string(5000, 'a')}});
    const auto path = "/api/v1/worlds/" + std::to_string(id) + "/versions/" +
                      v["stamp"].get<std::string>() + "/archive";
    const std::string whole = get(path)->body;
    const std::size_t size = whole.size();
    struct Case {
        std::string range;
        int status;
        std::string content_range;
        std::string body;
    } cases[] = {
        {"bytes=0-9", 206, "bytes 0-9/" + std::to_string(size), whole.substr(0, 10)},
        {"bytes=10-", 206, "bytes 10-" + std::to_string(size - 1) + "/" + std::to_string(size),
         whole.substr(10)},
        {"bytes=-22", 206,
         "bytes " + std::to_string(size - 22) + "-" + std::to_string(size - 1) + "/" +
             std::to_string(size),
         whole.substr(size - 22)},
        {"bytes=0-999999", 206,
         "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size), whole},
        {"bytes=" + std::to_string(size) + "-", 416, "bytes */" + std::to_string(size), ""},
        // Several ranges, asked once or a hundred times, get the whole body once.
        {"bytes=0-1,5-6", 200, "", whole},
        {"bytes=0-", 206, "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size),
         whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto headers = auth(ANA);
        headers.emplace("Range", c.range);
        auto r = client().Get(path, headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range);
        EXPECT_EQ(r->body, c.body);
    }
}

TEST_F(HardeningTest, ABusyPortOrAHeldDataFolderIsRefused) {
    Options same_port{dir_.path() / "otra"};
    same_port.port = server->port();
    EXPECT_THROW(Server{same_port}, std::runtime_error);
    EXPECT_THROW(Server{Options{data()}}, std::runtime_error);
    EXPECT_EQ(get("/api/v1/me")->status, 200);
}

}  // namespace
}  // namespace brm::devserver::test
