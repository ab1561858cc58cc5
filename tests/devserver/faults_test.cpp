// Misbehaviour on request: each fault fires as asked, for the endpoint asked, as often as asked.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "fixture.h"
#include "support/noise.h"

namespace brm::devserver::test {
namespace {

using namespace std::chrono_literals;

// Sends one GET over a plain socket and reads until the server closes: what httplib::Client
// would hide (a body shorter than its Content-Length).
struct RawAnswer {
    std::string head;
    std::string body;
};

RawAnswer raw_get(int port, const std::string& path, const std::string& token) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    RawAnswer out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return out;
    }
    const std::string req = "GET " + path +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                            "\r\nConnection: close\r\n\r\n";
    ::send(fd, req.data(), req.size(), 0);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        all.append(buf, n);
    ::close(fd);
    const auto end = all.find("\r\n\r\n");
    out.head = all.substr(0, end);
    out.body = end == std::string::npos ? "" : all.substr(end + 4);
    return out;
}

std::size_t content_length(const std::string& head) {
    const auto at = head.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
}

class FaultsTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        world = server->add_world("Brasmere");
        // Incompressible, so the archive is as large as its content.
        version = server->add_version_files(
            world, {{"world.db", brm::test::noise(300000, 7)}, {"world.fwl", "f"}});
        archive = "/api/v1/worlds/" + std::to_string(world) + "/versions/" +
                  version["stamp"].get<std::string>() + "/archive";
    }
    int world = 0;
    Record version;
    std::string archive;
};

TEST_F(FaultsTest, AnswerFaultIsOneShotAndOnlyForItsEndpoint) {
    server->faults().add("GET", "/api/v1/me", Fault::answer(503, "{\"detail\":\"mantenimiento\"}"));
    EXPECT_EQ(get("/api/v1/worlds")->status, 200);  // another endpoint is untouched
    EXPECT_EQ(client().Post("/api/v1/me", auth(ANA), "", "text/plain")->status, 404);  // method
    auto hit = get("/api/v1/me");
    EXPECT_EQ(hit->status, 503);
    EXPECT_EQ(body_of(hit)["detail"], "mantenimiento");
    EXPECT_EQ(get("/api/v1/me")->status, 200);
    EXPECT_EQ(server->faults().hits("GET", "/api/v1/me"), 1);
}

TEST_F(FaultsTest, PersistentAndCountedFaultsWithPatterns) {
    server->faults().add("*", "/api/v1/worlds/*/versions", Fault::answer(500, "x").always());
    Fault twice = Fault::answer(502, "y");
    twice.times = 2;
    server->faults().add("GET", "/api/v1/sessions", twice);
    const std::string versions = "/api/v1/worlds/" + std::to_string(world) + "/versions";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(get(versions)->status, 500);
    EXPECT_EQ(get(archive)->status, 200);  // "*" does not reach across "/"
    EXPECT_EQ(get("/api/v1/sessions")->status, 502);
    EXPECT_EQ(get("/api/v1/sessions")->status, 502);
    EXPECT_EQ(get("/api/v1/sessions")->status, 200);
    EXPECT_EQ(server->faults().hits("*", "/api/v1/worlds/*/versions"), 3);
    server->faults().clear();
    EXPECT_EQ(get(versions)->status, 200);
}

TEST_F(FaultsTest, FaultReplacesTheAnswerEvenWithoutAToken) {
    server->faults().add("GET", "/api/v1/me", Fault::answer(426, "{\"detail\":\"viejo\"}"));
    EXPECT_EQ(client().Get("/api/v1/me")->status, 426);
}

TEST_F(FaultsTest, CutBodyPromisesMoreThanItSends) {
    server->faults().add("GET", "/api/v1/worlds/*/versions/*/archive", Fault::cut(1000));
    const auto answer = raw_get(server->port(), archive, ANA);
    EXPECT_NE(answer.head.find("200"), std::string::npos);
    EXPECT_EQ(content_length(answer.head), version["archive_size"].get<std::size_t>());
    EXPECT_EQ(answer.body.size(), 1000u);
    // The next request gets the whole archive again.
    EXPECT_EQ(sha256_hex(get(archive)->body), version["archive_sha256"]);
}

TEST_F(FaultsTest, CorruptedArchiveKeepsItsSizeButNotItsHash) {
    server->faults().add("GET", "/api/v1/worlds/*/versions/*/archive", Fault::corrupted());
    auto r = get(archive);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), version["archive_size"].get<std::size_t>());
    EXPECT_NE(sha256_hex(r->body), version["archive_sha256"]);
}

TEST_F(FaultsTest, MalformedJsonKeepsStatus200) {
    server->faults().add("GET", "/api/v1/worlds", Fault::malformed());
    auto r = get("/api/v1/worlds");
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(nlohmann::json::parse(r->body, nullptr, false).is_discarded()) << r->body;
}

TEST_F(FaultsTest, HeaderNamedByAFaultReplacesTheServersOwn) {
    brm::test::write_file(dir_.path() / "c.exe", "bin");
    server->set_client_release({"1.6.0", dir_.path() / "c.exe"});
    Fault empty;
    empty.headers = {{VERSION_HEADER, ""}};
    server->faults().add("GET", "/api/v1/me", empty);
    const auto answer = raw_get(server->port(), "/api/v1/me", ANA);
    EXPECT_NE((answer.head + "\r\n").find(std::string(VERSION_HEADER) + ": \r\n"),
              std::string::npos)
        << answer.head;
    EXPECT_EQ(answer.head.find("1.6.0"), std::string::npos);
    EXPECT_EQ(get("/api/v1/me")->get_header_value(VERSION_HEADER), "1.6.0");
}

TEST_F(FaultsTest, RedirectNamesTheGivenAddress) {
    server->faults().add("GET", "/api/v1/me", Fault::redirect("http://127.0.0.1:1/otro", 307));
    auto r = get("/api/v1/me");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 307);
    EXPECT_EQ(r->get_header_value("Location"), "http://127.0.0.1:1/otro");
}

// Timing faults: the bounds are wide, the waits short.
TEST_F(FaultsTest, DelayStallAndThrottleHoldTheAnswerBack) {
    auto timed = [&](Fault f) {
        server->faults().add("GET", "/api/v1/worlds/*/versions/*/archive", f);
        const auto t0 = std::chrono::steady_clock::now();
        auto r = get(archive);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_TRUE(r && r->status == 200);
        if (r) {
            EXPECT_EQ(sha256_hex(r->body), version["archive_sha256"]);
        }
        return took;
    };
    EXPECT_GE(timed(Fault::delayed(300ms)), 300ms);
    EXPECT_GE(timed(Fault::stalled(5000, 300ms)), 300ms);
    const std::size_t size = version["archive_size"];
    const auto pieces = (size + 99999) / 100000;  // first piece at once, then one per 100 ms
    EXPECT_GE(timed(Fault::throttled(100000, 100ms)), (pieces - 1) * 100ms);
}

TEST_F(FaultsTest, StopWakesAStalledAnswer) {
    server->faults().add("GET", "/api/v1/worlds/*/versions/*/archive", Fault::stalled(10, 60s));
    std::thread reader([&] { raw_get(server->port(), archive, ANA); });
    while (server->faults().hits("GET", "/api/v1/worlds/*/versions/*/archive") == 0) {
        std::this_thread::sleep_for(5ms);
    }
    const auto t0 = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    reader.join();
}

TEST_F(FaultsTest, AHeldAnswerComesOnceReleased) {
    std::promise<void> release;
    server->faults().add("GET", "/api/v1/me", Fault::held(release.get_future().share()));
    auto status = std::async(std::launch::async, [&] {
        auto r = get("/api/v1/me");
        return r ? r->status : 0;
    });
    while (server->faults().hits("GET", "/api/v1/me") == 0)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(status.wait_for(100ms), std::future_status::timeout) << "answered before release";
    release.set_value();
    EXPECT_EQ(status.get(), 200);
}

TEST_F(FaultsTest, StopWakesAHeldAnswer) {
    std::promise<void> never;
    server->faults().add("GET", "/api/v1/me", Fault::held(never.get_future().share()));
    std::thread reader([&] { raw_get(server->port(), "/api/v1/me", ANA); });
    while (server->faults().hits("GET", "/api/v1/me") == 0)
        std::this_thread::sleep_for(5ms);
    const auto t0 = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    reader.join();
}

}  // namespace
}  // namespace brm::devserver::test
