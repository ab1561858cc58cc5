// Kills brasmere-server (SIGKILL, a real `servir` child) during uploads at points the test
// picks from what it sees: part of the archive written to the server's scratch file, the whole
// body sent but no answer yet, the archive named in the store, the index rewritten, the answer
// received. After each kill the server starts again on
// the same data folder and the index must list only whole versions, the latest from before the
// upload among them, each downloading with its SHA-256, with no leftover that could pile up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "fixture.h"
#include "server_child.h"
#include "store/zip_writer.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace brm::devserver::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t ARCHIVE_BYTES = 4u << 20;         // enough to catch the body half written
constexpr int ROUNDS = 15;                              // each kill point three times
constexpr auto EVENT_LIMIT = std::chrono::seconds(60);  // a bound, never a guess of speed

// An archive in the client's layout whose one entry no other round writes.
std::string archive_of(std::mt19937_64& rng, const fs::path& scratch) {
    std::string bytes(ARCHIVE_BYTES, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(rng());
    const fs::path zip = scratch / "subida.zip";
    {
        local::ZipWriter writer(zip, 1);
        writer.begin_entry("db/world.db");
        writer.write(bytes.data(), bytes.size());
        writer.end_entry();
        writer.finish();
    }
    return brm::test::read_file(zip);
}

// The upload request's bytes, cut where the archive's content starts.
struct Request {
    std::string head;     // request line, headers and the parts before the archive's content
    std::string archive;  // the archive's bytes
    std::string tail;     // the closing boundary
};

Request upload_request(int world, const std::string& token, const std::string& archive) {
    const std::string b = "limite-de-prueba";
    std::string parts =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"base_stamp\"\r\n\r\n\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"force\"\r\n\r\ntrue\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"archive\"; "
        "filename=\"Brasmere.zip\"\r\nContent-Type: application/zip\r\n\r\n";
    Request r;
    r.archive = archive;
    r.tail = "\r\n--" + b + "--\r\n";
    const std::size_t length = parts.size() + archive.size() + r.tail.size();
    r.head = "POST /api/v1/worlds/" + std::to_string(world) +
             "/upload HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + token +
             "\r\nContent-Type: multipart/form-data; boundary=" + b +
             "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + parts;
    return r;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Everything the server answers until it closes the connection.
std::string read_answer(int fd) {
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    return answer;
}

// Bytes of the largest upload scratch file the server has written so far.
std::uintmax_t scratch_written(const fs::path& data) {
    std::uintmax_t most = 0;
    std::error_code ec;
    for (fs::directory_iterator it(data / "tmp", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        const auto size = fs::file_size(it->path(), size_ec);
        if (!size_ec)
            most = std::max(most, size);
    }
    return most;
}

// What one version's archive downloads as, hashed.
std::string downloaded_sha(int port, const std::string& token, int world,
                           const std::string& stamp) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    auto r = c.Get("/api/v1/worlds/" + std::to_string(world) + "/versions/" + stamp + "/archive",
                   {{"Authorization", "Bearer " + token}});
    return r && r->status == 200 ? sha256_hex(r->body) : "sin respuesta";
}

nlohmann::json versions_of(int port, const std::string& token, int world) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get("/api/v1/worlds/" + std::to_string(world) + "/versions",
                   {{"Authorization", "Bearer " + token}});
    if (!r || r->status != 200)
        return nlohmann::json::array();
    return nlohmann::json::parse(r->body)["versions"];
}

// Every file below the data folder but the ones a server keeps there whatever happened, as
// paths relative to it.
std::set<std::string> stray_files(const fs::path& data, const nlohmann::json& versions) {
    std::set<std::string> kept = {"store.json", "store.tmp", "servidor.lock", "control.sock"};
    for (const auto& v : versions)
        kept.insert("archives/1/" + v["stamp"].get<std::string>() + ".zip");
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        const std::string rel = e.path().lexically_relative(data).generic_string();
        if (!e.is_directory() && !kept.contains(rel))
            out.insert(rel);
    }
    return out;
}

// Whether an archive that `versions` does not list lies in world 1's archive folder.
bool unlisted_archive(const fs::path& data, const nlohmann::json& versions) {
    std::error_code ec;
    for (fs::directory_iterator it(data / "archives" / "1", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string stamp = it->path().stem().string();
        if (std::none_of(versions.begin(), versions.end(),
                         [&](const auto& v) { return v["stamp"] == stamp; }))
            return true;
    }
    return false;
}

enum class KillAt { scratch_partly_written, body_sent, archive_named, index_written, answered };
const char* const KILL_AT_NAMES[] = {"scratch file partly written", "body sent", "archive named",
                                     "index written", "answered"};

TEST(KillDuringUploadTest, ARestartedServerListsOnlyWholeVersionsAndKeepsTheLatest) {
    brm::test::TempDir dir;
    const fs::path data = dir.path() / "datos";
    const std::string d = "--datos=" + data.string();
    const Ran ana = run({"usuario", "agregar", "Ana", d});
    const std::string token = token_in(ana.out);
    ASSERT_FALSE(token.empty()) << ana.out;
    ASSERT_EQ(run({"mundo", "crear", "Brasmere", d}).status, 0);
    brm::test::write_file(dir.path() / "mundos" / "Brasmere" / "db" / "world.db", "primera");
    ASSERT_EQ(
        run({"mundo", "cargar", "1", (dir.path() / "mundos" / "Brasmere").string(), d}).status, 0);

    const unsigned long seed = std::random_device{}();
    SCOPED_TRACE("semilla " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    // How long the server took from the last byte of a body to its answer, last time it was
    // seen: a kill aimed there lands a random part of that after the body, on a slow machine
    // as on a fast one (an answer that comes first only makes the round an "answered" one).
    auto answer_span = std::chrono::microseconds(0);
    int stored_rounds = 0, unstored_rounds = 0;

    for (int round = 0; round < ROUNDS; ++round) {
        // Every point in turn, the first round an answered one (it measures the answer's time).
        const KillAt at = static_cast<KillAt>((round + 4) % 5);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + KILL_AT_NAMES[static_cast<int>(at)]);
        Serving serving(data);
        ASSERT_GT(serving.port, 0)
            << "the lock of the data folder is free again after a kill: " << serving.first_line;
        const nlohmann::json before = versions_of(serving.port, token, 1);
        ASSERT_FALSE(before.empty());

        const std::string archive = archive_of(rng, dir.path());
        const Request req = upload_request(1, token, archive);
        const int fd = brm::test::connect_loopback(serving.port, std::chrono::seconds(60));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, req.head));
        if (at == KillAt::scratch_partly_written) {
            // Part of the archive, then the kill once the server has written most of it (its
            // file buffer and the multipart reader hold back a little of what arrived).
            constexpr std::size_t slack = 256u << 10;
            const std::size_t part = 2 * slack + rng() % (archive.size() - 2 * slack);
            ASSERT_TRUE(send_all(fd, std::string_view(archive).substr(0, part)));
            const std::uintmax_t seen = part - slack;
            const auto until = Clock::now() + EVENT_LIMIT;
            while (scratch_written(data) < seen && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_GE(scratch_written(data), seen) << "the server never wrote the archive";
        } else {
            ASSERT_TRUE(send_all(fd, archive));
            ASSERT_TRUE(send_all(fd, req.tail));
            const auto sent = Clock::now();
            if (at == KillAt::body_sent) {
                const auto span = std::max<std::int64_t>(1, answer_span.count());
                std::this_thread::sleep_for(std::chrono::microseconds(
                    static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(span))));
            } else if (at == KillAt::archive_named) {
                // The moment the archive has its name, most likely before the index lists it.
                const auto until = Clock::now() + EVENT_LIMIT;
                while (!unlisted_archive(data, before) && Clock::now() < until)
                    std::this_thread::yield();
                ASSERT_TRUE(unlisted_archive(data, before)) << "the archive never got its name";
            } else if (at == KillAt::index_written) {
                // The moment the index changes: whatever it lists must already be whole.
                const std::string index = brm::test::read_file(data / "store.json");
                const auto until = Clock::now() + EVENT_LIMIT;
                while (brm::test::read_file(data / "store.json") == index && Clock::now() < until)
                    std::this_thread::yield();
                ASSERT_NE(brm::test::read_file(data / "store.json"), index)
                    << "the index never changed";
            } else {
                const std::string answer = read_answer(fd);
                answer_span =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
                ASSERT_NE(answer.find("\"stored\""), std::string::npos) << answer.substr(0, 300);
            }
        }
        serving.kill();
        ::close(fd);

        Serving again(data);
        ASSERT_GT(again.port, 0) << again.first_line;
        const nlohmann::json after = versions_of(again.port, token, 1);
        // Whole versions only: each one downloads with the digest its record names.
        for (const auto& v : after) {
            EXPECT_EQ(downloaded_sha(again.port, token, 1, v["stamp"]), v["archive_sha256"])
                << v.dump();
        }
        // The latest from before the upload is still there, as it was.
        ASSERT_FALSE(after.empty());
        const auto kept = std::find_if(after.begin(), after.end(), [&](const auto& v) {
            return v["stamp"] == before[0]["stamp"];
        });
        ASSERT_NE(kept, after.end());
        EXPECT_EQ(*kept, before[0]);
        // The upload either is the new latest, whole, or left no trace in the index.
        if (after.size() == before.size() + 1) {
            EXPECT_EQ(after[0]["archive_sha256"], sha256_hex(archive));
            ++stored_rounds;
        } else {
            EXPECT_EQ(after.size(), before.size());
            EXPECT_NE(at, KillAt::answered) << "an answered upload was lost";
            ++unstored_rounds;
        }
        if (at == KillAt::scratch_partly_written) {
            EXPECT_EQ(after.size(), before.size()) << "a half-sent archive became a version";
        }
        EXPECT_TRUE(stray_files(data, after).empty())
            << *stray_files(data, after).begin() << " left behind";
        EXPECT_EQ(run({"verificar", d}).status, 0);
        if (round + 1 == ROUNDS) {
            const Ran second = run({"servir", d, "--puerto", "0"});
            EXPECT_EQ(second.status, 1) << "the restarted server holds the folder: " << second.out;
        }
        again.stop();
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure())
            break;
    }
    RecordProperty("stored", stored_rounds);
    RecordProperty("unstored", unstored_rounds);
}

}  // namespace
}  // namespace brm::devserver::test
