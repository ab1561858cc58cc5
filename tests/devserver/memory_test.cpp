// The server programs keep nothing of the requests they answer: after a warm-up their resident
// size stays put through a batch of large requests, hostile ones (large bodies without a token)
// and valid ones (large precheck bodies with a token) alike. A server that kept each request's
// headers, body and parsed JSON, as the in-process test server does for its tests, grows by
// at least each body for every valid request of the batch.

#include <cstdlib>
#include <fstream>
#include <regex>

#include "fixture.h"
#include "server_child.h"
#include "support/temp_dir.h"

namespace brm::devserver::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t PRECHECK_BODY = 1000u << 10;  // within the limit of a plain body
constexpr std::size_t HOSTILE_BODY = 50u << 20;     // offered without a token
constexpr int HOSTILE_POSTS = 3;                    // per endpoint and batch
// Far from both: a server that keeps nothing stays within a few MiB of its warm-up, and one
// that kept the measured batch's bodies alone would grow by more than 100 MiB.
constexpr std::int64_t GROWTH_LIMIT_KIB = 32 << 10;

// How many large prechecks with a valid token a batch sends: whole JSON objects (parsing one
// takes a while under the sanitizers) and bodies that stop being JSON near their start.
struct Prechecks {
    int parsed;
    int unparsed;
};
constexpr Prechecks WARM_UP{2, 80};    // more than the server's workers
constexpr Prechecks MEASURED{4, 100};  // kept, more than 100 × 1000 KB

// The child's resident size in KiB, from /proc; -1 when it cannot be read.
std::int64_t resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtoll(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// A precheck body of the API's fields and a long member no route reads, as JSON or cut into
// something else after its first member's name.
std::string large_precheck(bool json) {
    const std::string filler(PRECHECK_BODY, 'r');
    if (!json)
        return "{\"relleno\" " + filler;
    const nlohmann::json body = {{"base_stamp", nullptr},
                                 {"content_size", 1},
                                 {"content_sha256", std::string(64, '0')},
                                 {"format", "zip"},
                                 {"relleno", filler}};
    return body.dump();
}

// One batch: large bodies without a token to the upload and the precheck, each sent until the
// server answers or stops reading, then large prechecks with `token`, each answered.
void send_batch(int port, int world, const std::string& token, Prechecks prechecks) {
    const std::string world_path = "/api/v1/worlds/" + std::to_string(world);
    for (const char* endpoint : {"/upload", "/precheck"}) {
        const std::string head = "POST " + world_path + endpoint +
                                 " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " +
                                 std::to_string(HOSTILE_BODY) + "\r\n\r\n";
        for (int i = 0; i < HOSTILE_POSTS; ++i) {
            const Offered o = offer(port, head, std::string(64 << 10, 'x'), HOSTILE_BODY >> 16, "");
            ASSERT_TRUE(o.connected);
            // 413 for the precheck: its declared length alone is over the limit.
            EXPECT_TRUE(o.status.find(" 401 ") != std::string::npos ||
                        o.status.find(" 413 ") != std::string::npos)
                << endpoint << ": " << o.status;
            EXPECT_LT(o.sent, HOSTILE_BODY / 4) << endpoint << ": the server read the body";
        }
    }
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    c.set_write_timeout(60, 0);
    for (const bool json : {true, false}) {
        const std::string body = large_precheck(json);
        for (int i = 0; i < (json ? prechecks.parsed : prechecks.unparsed); ++i) {
            auto r = c.Post(world_path + "/precheck", {{"Authorization", "Bearer " + token}}, body,
                            "application/json");
            ASSERT_TRUE(r) << httplib::to_string(r.error());
            ASSERT_EQ(r->status, json ? 200 : 400) << r->body;
        }
    }
}

// A data folder made ready for a server program, and the command that serves it on a free port.
struct Prepared {
    std::vector<std::string> argv;
    std::string printed;  // what the preparing commands printed
};

Prepared operators_program(const fs::path& dir) {
    const std::string d = "--datos=" + (dir / "datos").string();
    const Ran ana = run({"usuario", "agregar", "Ana", d});
    const Ran world = run({"mundo", "crear", "Brasmere", d});
    return {{BRM_SERVER_EXE, "servir", d, "--puerto", "0"}, ana.out + world.out};
}

Prepared test_program(const fs::path& dir) {
    return {{BRM_DEVSERVER_EXE, "--data", (dir / "data").string(), "--port", "0", "--demo"}, ""};
}

struct Program {
    const char* name;
    Prepared (*prepare)(const fs::path& dir);
    const char* token_pattern;  // finds Ana's token in what preparing and starting printed
};

TEST(MemoryTest, ServerProgramsKeepNothingOfTheRequestsTheyAnswer) {
    const Program programs[] = {
        {"brasmere-server", operators_program, R"(token: ([0-9a-f]+))"},
        {"brasmere-devserver", test_program, R"(Usuario Ana, token: ([0-9a-f]+))"},
    };
    // Freed memory goes back to the allocator's pool soon: under AddressSanitizer its
    // quarantine (256 MB by default) would otherwise hold every freed body for a while. Without
    // the sanitizer, one malloc arena keeps the pool from growing with the worker threads.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string(inherited ? inherited : "") +
                             (inherited && *inherited ? ":" : "") + "quarantine_size_mb=4";
    const std::vector<brm::test::ChildProcess::EnvChange> env = {{"ASAN_OPTIONS", asan},
                                                                 {"MALLOC_ARENA_MAX", "1"}};
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        brm::test::TempDir dir;
        const Prepared prepared = p.prepare(dir.path());
        Serving serving(prepared.argv, env);
        ASSERT_GT(serving.port, 0) << prepared.printed << serving.said;
        std::smatch m;
        const std::string said = prepared.printed + serving.said;
        ASSERT_TRUE(std::regex_search(said, m, std::regex(p.token_pattern))) << said;
        const std::string token = m[1].str();

        // The warm-up fills the pools every worker thread and the allocator keep for good.
        ASSERT_NO_FATAL_FAILURE(send_batch(serving.port, 1, token, WARM_UP));
        const std::int64_t warm = resident_kib(serving.child.pid());
        ASSERT_NO_FATAL_FAILURE(send_batch(serving.port, 1, token, MEASURED));
        const std::int64_t after = resident_kib(serving.child.pid());
        ASSERT_GT(warm, 0);
        ASSERT_GT(after, 0);
        RecordProperty(std::string(p.name) + "_kib_after_warm_up", warm);
        RecordProperty(std::string(p.name) + "_kib_after_batch", after);
        EXPECT_LT(after - warm, GROWTH_LIMIT_KIB)
            << "KiB after the warm-up: " << warm << ", after the batch: " << after;
    }
}

}  // namespace
}  // namespace brm::devserver::test
