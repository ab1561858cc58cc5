// The Api against the reference server on loopback: what each operation sends, every row of
// the failure table, the client-version header, and answers that lack what is read.

#include "server/api.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "devserver/devserver.h"
#include "server/test_server.h"
#include "support/noise.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using brm::api::Api;
using brm::api::ApiError;
using brm::api::Record;
using brm::api::UploadConflict;
namespace dev = brm::devserver;

constexpr const char* TOKEN = "tok-ana";

constexpr const char* EMPTY_SHA =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* TOKEN_MESSAGE =
    "El servidor rechazó tu token. Pedile uno nuevo al admin y cargalo en «Configurar».";

class ApiTest : public ::testing::Test {
protected:
    ApiTest() : server(dev::Options{.data_dir = dir / "srv"}) {
        server.add_user(TOKEN, "Ana");
        world = server.add_world("Midgard");
        version =
            server.add_version_files(world, {{"Midgard.db", brm::test::noise(5000, 7)}, {"Midgard.fwl", "fwl"}});
    }

    Api api(int timeout = 5) { return Api(server.url(), TOKEN, timeout); }
    dev::RecordedRequest last() { return server.requests().back(); }
    void fault(const char* method, const std::string& path, dev::Fault f) {
        server.faults().add(method, std::string(dev::API_PREFIX) + path, std::move(f));
    }

    brm::test::TempDir dir;
    dev::Server server;
    int world = 0;
    Record version;
};

// Runs `call` and returns the ApiError it raised.
template <typename E = ApiError>
std::optional<E> error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

TEST(ApiBase, ServerAddressIsTrimmedAndLosesTrailingSlashes) {
    struct Case {
        const char* given;
        const char* base;
    } cases[] = {{"http://h:8", "http://h:8/api/v1"},
                 {"  http://h:8///  ", "http://h:8/api/v1"},
                 {"\thttps://x.example/sub/\n", "https://x.example/sub/api/v1"},
                 // Pasted from a chat or a document: no-break, thin, ideographic, zero-width.
                 {"\u00a0http://h:8/\u3000", "http://h:8/api/v1"},
                 {"\u200b\u2009 http://h:8\u202f\ufeff", "http://h:8/api/v1"},
                 // Inside the address nothing is touched.
                 {"http://h:8/a\u00a0b", "http://h:8/a\u00a0b/api/v1"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Api(c.given, "t").base(), c.base) << c.given;
    }
    EXPECT_EQ(Api("http://h", "t").timeout(), 20);
}

TEST_F(ApiTest, EveryRequestCarriesTheTrimmedTokenAndTheClientName) {
    Api padded("  " + server.url() + "// ", "  tok-ana \n", 5);
    EXPECT_EQ(padded.me().record()["name"], "Ana");
    auto req = last();
    EXPECT_EQ(req.path, "/api/v1/me");
    EXPECT_EQ(req.header("Authorization"), "Bearer tok-ana");
    EXPECT_EQ(req.header("User-Agent"), "BrasmereClient/1.5.0");

    Api unicode_padded("\u00a0" + server.url() + "\u2003", "\u00a0tok-ana\u202f\u200b", 5);
    EXPECT_EQ(unicode_padded.me().record()["name"], "Ana");
    EXPECT_EQ(last().header("Authorization"), "Bearer tok-ana");

    // A line break inside a pasted token cannot smuggle a header of its own.
    Api smuggler(server.url(), "tok-\r\nX-Injected: 1\r\nana", 5);
    EXPECT_EQ(error_of([&] { smuggler.me(); })->status(), 401);
    EXPECT_FALSE(last().header("X-Injected"));
}

TEST_F(ApiTest, ReadOperationsReturnTheServersLists) {
    const int empty = server.add_world("Vacio", std::string("Grupo"));
    auto second = server.add_version_files(world, {{"Midgard.db", "v2"}, {"Midgard.fwl", "f"}});
    server.start_session("Ana");
    Api a = api();

    auto worlds = a.worlds();
    ASSERT_EQ(worlds.size(), 2u);
    EXPECT_EQ(worlds[0].record()["id"], world);
    EXPECT_EQ(worlds[0].record()["latest"]["stamp"], second["stamp"]);
    EXPECT_EQ(worlds[1].record()["id"], empty);
    EXPECT_TRUE(worlds[1].record()["latest"].is_null());

    auto versions = a.versions(world);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].record()["stamp"], second["stamp"]);
    EXPECT_EQ(last().path, "/api/v1/worlds/" + std::to_string(world) + "/versions");

    auto sessions = a.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].record()["name"], "Ana");
}

TEST_F(ApiTest, SessionsStartAndEndWithEmptyPosts) {
    server.start_session("Beto");
    server.add_user("tok-beto", "Beto");
    Api a = api();
    auto others = a.session_start();
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].record()["name"], "Beto");
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().path, "/api/v1/sessions/start");
    EXPECT_EQ(last().body, "");
    EXPECT_FALSE(last().header("Content-Type"));

    // The end's body is never read, so one that is no JSON is fine.
    fault("POST", "/sessions/end", dev::Fault::answer(200, "ok", "text/plain"));
    a.session_end();
    EXPECT_EQ(last().path, "/api/v1/sessions/end");
    EXPECT_EQ(last().body, "");
    EXPECT_FALSE(last().header("Content-Type"));
}

TEST_F(ApiTest, PrecheckSendsItsMembersInOrderAndNullWithoutABaseStamp) {
    Api a = api();
    struct Case {
        std::optional<std::string> base;
        const char* json;
    } cases[] = {
        {std::nullopt,
         R"({"base_stamp":null,"content_size":12,"content_sha256":"ab","format":"legacy"})"},
        {"20250101_101010",
         R"({"base_stamp":"20250101_101010","content_size":12,"content_sha256":"ab","format":"legacy"})"},
    };
    for (const Case& c : cases) {
        auto result = a.precheck(world, c.base, 12, "ab", "legacy");
        EXPECT_FALSE(result.record()["identical"].get<bool>());
        auto req = last();
        EXPECT_EQ(req.path, "/api/v1/worlds/" + std::to_string(world) + "/precheck");
        EXPECT_EQ(req.header("Content-Type"), "application/json");
        ASSERT_TRUE(req.json);
        EXPECT_EQ(req.json->dump(), c.json);
    }
    auto same = a.precheck(world, version["stamp"].get<std::string>(),
                           version["content_size"].get<std::int64_t>(),
                           version["content_sha256"].get<std::string>(), "legacy");
    EXPECT_TRUE(same.record()["identical"].get<bool>());
    EXPECT_EQ(same.record()["latest"]["stamp"], version["stamp"]);
}

TEST_F(ApiTest, DownloadStreamsTheArchiveAndReturnsItsDigest) {
    Api a = api();
    const auto stamp = version["stamp"].get<std::string>();
    struct Case {
        std::optional<std::string> purpose;
        const char* sent;
    } cases[] = {{std::nullopt, "sync"}, {"restore", "restore"}};
    for (const Case& c : cases) {
        auto dest = dir / ("a-" + std::string(c.sent) + ".zip");
        auto sha =
            c.purpose ? a.download(world, stamp, dest, *c.purpose) : a.download(world, stamp, dest);
        EXPECT_EQ(sha, version["archive_sha256"]);
        EXPECT_EQ(brm::test::read_file(dest),
                  brm::test::read_file(server.archive_path(world, stamp)));
        EXPECT_EQ(last().path,
                  "/api/v1/worlds/" + std::to_string(world) + "/versions/" + stamp + "/archive");
        EXPECT_EQ(last().param("purpose"), c.sent);
    }
}

TEST_F(ApiTest, DownloadFailuresLeaveTheRightFiles) {
    Api a = api();
    const auto stamp = version["stamp"].get<std::string>();
    const std::string archive = "/worlds/*/versions/*/archive";

    // An error status creates no file at all.
    auto missing = dir / "missing.zip";
    auto e404 = error_of([&] { a.download(world, "20000101_000000", missing); });
    ASSERT_TRUE(e404);
    EXPECT_EQ(e404->status(), 404);
    EXPECT_EQ(std::string(e404->what()).rfind("El servidor respondió 404: ", 0), 0u)
        << e404->what();
    EXPECT_FALSE(std::filesystem::exists(missing));

    // A stamp is one path segment whatever it holds: no dot segments, no query of its own.
    auto odd = error_of([&] { a.download(world, "../../me?x=1", dir / "odd.zip"); });
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->status(), 404);
    EXPECT_EQ(last().query.size(), 1u);
    EXPECT_EQ(last().param("purpose"), "sync");
    EXPECT_NE(last().path, "/api/v1/me");

    // A connection lost midway keeps what arrived and says so.
    fault("GET", archive, dev::Fault::cut(1000));
    auto cut = dir / "cut.zip";
    auto ecut = error_of([&] { a.download(world, stamp, cut); });
    ASSERT_TRUE(ecut);
    EXPECT_FALSE(ecut->status());
    EXPECT_EQ(std::string(ecut->what()),
              "Se cortó la descarga: " + brm::http::transport_reason(CURLE_PARTIAL_FILE));
    EXPECT_EQ(std::filesystem::file_size(cut), 1000u);

    // An empty body is an empty file with the digest of nothing.
    fault("GET", archive, dev::Fault::answer(200, "", "application/zip"));
    auto empty = dir / "empty.zip";
    EXPECT_EQ(a.download(world, stamp, empty), EMPTY_SHA);
    EXPECT_TRUE(std::filesystem::exists(empty));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST_F(ApiTest, UploadSendsTheThreePartsInOrder) {
    Api a = api();
    auto zip = dir / "Midgard.zip";
    a.download(world, version["stamp"].get<std::string>(), zip);

    struct Case {
        std::optional<std::string> base;
        bool force;
        const char* base_sent;
        const char* force_sent;
    } cases[] = {{std::nullopt, false, "", "false"},
                 {version["stamp"].get<std::string>(), true,
                  version["stamp"].get_ref<const std::string&>().c_str(), "true"}};
    for (const Case& c : cases) {
        auto result = a.upload(world, zip, c.base, c.force);
        EXPECT_TRUE(result.record()["version"].is_object());
        EXPECT_TRUE(result.record()["status"].is_string());
        auto req = last();
        EXPECT_EQ(req.path, "/api/v1/worlds/" + std::to_string(world) + "/upload");
        ASSERT_EQ(req.parts.size(), 3u);
        EXPECT_EQ(req.parts[0].name, "base_stamp");
        EXPECT_EQ(req.parts[0].value, c.base_sent);
        EXPECT_EQ(req.parts[1].name, "force");
        EXPECT_EQ(req.parts[1].value, c.force_sent);
        EXPECT_EQ(req.parts[2].name, "archive");
        EXPECT_EQ(req.parts[2].filename, "Midgard.zip");
        EXPECT_EQ(req.parts[2].content_type, "application/zip");
        EXPECT_EQ(req.parts[2].size, std::filesystem::file_size(zip));
    }
}

TEST_F(ApiTest, UploadOfAnUnreadableArchiveSendsNothing) {
    Api a = api();
    server.clear_requests();
    EXPECT_THROW(a.upload(world, dir / "nope.zip", std::nullopt), brm::FsError);
    EXPECT_TRUE(server.requests().empty());
}

// Every error row of the failure table, through the same operation.
TEST_F(ApiTest, ErrorAnswersBecomeFinishedMessages) {
    const std::string long_text(1000, 'x');
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string message;
    } cases[] = {
        {401, R"({"detail":"Token vencido."})", "application/json", TOKEN_MESSAGE},
        {403, R"({"detail":"No tenés acceso."})", "application/json", "No tenés acceso."},
        {403, R"({"other":1})", "application/json", ""},
        {426, R"({"detail":"Actualizá el cliente."})", "application/json", "Actualizá el cliente."},
        {409, R"({"detail":"Otro texto."})", "application/json",
         "El servidor respondió 409: Otro texto."},
        {404, R"({"detail":"No existe."})", "application/json",
         "El servidor respondió 404: No existe."},
        {500, long_text, "text/plain", "El servidor respondió 500: " + long_text.substr(0, 300)},
        {502, R"({"detail":{"a":1}})", "application/json", R"(El servidor respondió 502: {"a":1})"},
    };
    Api a = api();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 40));
        fault("GET", "/worlds", dev::Fault::answer(c.status, c.body, c.content_type));
        auto e = error_of([&] { a.worlds(); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->what(), c.message);
        EXPECT_EQ(e->status(), c.status);
        EXPECT_EQ(dynamic_cast<const UploadConflict*>(&*e), nullptr);
    }
}

TEST_F(ApiTest, ConflictWithAnObjectDetailCarriesWarningsAndLatest) {
    Api a = api();
    Record detail = {
        {"warnings",
         {{{"message", "Beto subió una versión."}}, {{"message", "El mundo es más chico."}}}},
        {"latest", {{"stamp", "20250102_030405"}}}};
    fault("POST", "/worlds/*/precheck", dev::Fault::answer_json(409, {{"detail", detail}}));
    auto e = error_of<UploadConflict>([&] { a.precheck(world, std::nullopt, 1, "ab", "legacy"); });
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->what(), "Beto subió una versión.; El mundo es más chico.");
    EXPECT_EQ(e->status(), 409);
    ASSERT_EQ(e->warnings().size(), 2u);
    EXPECT_EQ(e->warnings()[1].record()["message"], "El mundo es más chico.");
    ASSERT_TRUE(e->latest());
    EXPECT_EQ(e->latest()->record()["stamp"], "20250102_030405");

    // Without members, or with a null latest: no warnings and no latest version.
    for (const Record& d : {Record::object(), Record{{"latest", nullptr}}}) {
        SCOPED_TRACE(d.dump());
        fault("GET", "/me", dev::Fault::answer_json(409, {{"detail", d}}));
        auto bare = error_of<UploadConflict>([&] { a.me(); });
        ASSERT_TRUE(bare);
        EXPECT_TRUE(bare->warnings().empty());
        EXPECT_FALSE(bare->latest());
        EXPECT_STREQ(bare->what(), "");
    }
}

// The cause nested in `e` (libcurl's own text), empty when there is none.
std::string nested_cause(const ApiError& e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        return cause.what();
    }
    return {};
}

// The player reads a Spanish sentence of ours; libcurl's English stays in the nested cause,
// which only the log shows.
TEST_F(ApiTest, NoCompleteAnswerGivesTheConnectionMessage) {
    Api a = api(1);
    const std::string prefix = "No se pudo conectar con el servidor (" + a.base() + ").\n";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    } cases[] = {
        {"body cut", [&] { fault("GET", "/worlds", dev::Fault::cut(5)); },
         "Transferencia interrumpida: " + brm::http::transport_reason(CURLE_PARTIAL_FILE)},
        {"stall", [&] { fault("GET", "/worlds", dev::Fault::stalled(5, 4s)); },
         "Tiempo de espera agotado: el servidor dejó de mandar datos durante más de "
         "1\u00a0segundo."},
        {"slow answer", [&] { fault("GET", "/worlds", dev::Fault::delayed(4s)); },
         "Tiempo de espera agotado: el servidor dejó de mandar datos durante más de "
         "1\u00a0segundo."},
        {"server gone", [&] { server.stop(); },
         "Error de conexión: el servidor no acepta conexiones; puede estar apagado, o la "
         "dirección o el puerto no son los correctos."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        std::string message, cause;
        try {
            a.worlds();
        } catch (const ApiError& e) {
            EXPECT_FALSE(e.status());
            message = e.what();
            cause = nested_cause(e);
        }
        EXPECT_EQ(message, prefix + c.text);
        EXPECT_FALSE(cause.empty());
        EXPECT_EQ(message.find(cause), std::string::npos);
        EXPECT_EQ(message.find(TOKEN), std::string::npos);
        EXPECT_EQ(cause.find(TOKEN), std::string::npos);
    }
}

TEST_F(ApiTest, SlowButSteadyAnswerLongerThanTheReadTimeoutArrives) {
    for (int i = 0; i < 200; ++i)
        server.add_world("Mundo" + std::to_string(i));
    Api a = api(1);
    // About 8 KiB in 400-byte pieces every 150 ms: some 3 s in all, never 1 s without a byte.
    fault("GET", "/worlds", dev::Fault::throttled(400, 150ms));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a.worlds().size(), 201u);
    EXPECT_GT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(ApiTest, LatestClientRemembersEveryNonEmptyHeader) {
    Api a = api();
    EXPECT_FALSE(a.latest_client());
    struct Step {
        int status;
        std::optional<std::string> header;
        std::optional<std::string> latest_after;
    } steps[] = {
        {200, std::nullopt, std::nullopt}, {200, "1.6.0", "1.6.0"},
        {401, "1.7.0", "1.7.0"},           {200, "", "1.7.0"},
        {500, std::nullopt, "1.7.0"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.status) + " " + s.header.value_or("(none)"));
        auto f = dev::Fault::answer(s.status, R"({"name":"Ana"})");
        if (s.header)
            f.headers = {{dev::VERSION_HEADER, *s.header}};
        fault("GET", "/me", f);
        try {
            a.me();
        } catch (const ApiError&) {
        }
        EXPECT_EQ(a.latest_client(), s.latest_after);
    }
}

TEST_F(ApiTest, UpdateAvailableComparesWithTheRunningVersion) {
    struct Case {
        std::optional<std::string> header;
        bool available;
    } cases[] = {{std::nullopt, false}, {"1.5.0", false}, {"1.10.0", true}, {"1.5", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        Api a = api();
        auto f = dev::Fault::answer(200, R"({"name":"Ana"})");
        if (c.header)
            f.headers = {{dev::VERSION_HEADER, *c.header}};
        fault("GET", "/me", f);
        a.me();
        EXPECT_EQ(a.update_available(), c.available);
    }
}

TEST_F(ApiTest, SuccessAnswersLackingWhatIsReadAreBadAnswers) {
    Api a = api();
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        dev::Fault fault;
        std::function<void()> call;
    } cases[] = {
        {"not JSON", "GET", "/worlds", dev::Fault::malformed(), [&] { a.worlds(); }},
        {"list missing", "GET", "/sessions", dev::Fault::answer(200, "{}"), [&] { a.sessions(); }},
        {"list of wrong type", "GET", "/worlds", dev::Fault::answer(200, R"({"worlds":{}})"),
         [&] { a.worlds(); }},
        {"others null", "POST", "/sessions/start", dev::Fault::answer(200, R"({"others":null})"),
         [&] { a.session_start(); }},
        {"versions text", "GET", "/worlds/*/versions", dev::Fault::answer(200, "x", "text/plain"),
         [&] { a.versions(world); }},
        {"identity not an object", "GET", "/me", dev::Fault::answer(200, "[]"), [&] { a.me(); }},
        {"precheck without identical", "POST", "/worlds/*/precheck",
         dev::Fault::answer(200, R"({"warnings":[]})"),
         [&] { a.precheck(world, std::nullopt, 1, "a", "legacy"); }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault(c.method, c.path, c.fault);
        EXPECT_THROW(c.call(), brm::BadAnswerError);
    }
}

TEST_F(ApiTest, RedirectToAnotherServerDoesNotCarryTheToken) {
    brm::test::TestServer other;
    other.http().Get("/api/v1/me", [](const auto&, auto& res) {
        res.set_content(R"({"name":"otro"})", "application/json");
    });
    other.start();
    fault("GET", "/me", dev::Fault::redirect(other.url() + "/api/v1/me"));
    Api a = api();
    EXPECT_EQ(a.me().record()["name"], "otro");
    auto seen = other.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has_header("Authorization"));
    EXPECT_EQ(seen[0].header("User-Agent"), "BrasmereClient/1.5.0");
}

// The host a redirect led to asks for credentials: the token was never sent there, so the
// player is not told that it was refused.
TEST_F(ApiTest, ARedirectElsewhereThatAsksForATokenSaysSo) {
    brm::test::TestServer other;
    other.http().Get("/api/v1/me", [](const auto&, auto& res) {
        res.status = 401;
        res.set_content(R"({"detail":"Falta el token."})", "application/json");
    });
    other.start();
    fault("GET", "/me", dev::Fault::redirect(other.url() + "/api/v1/me"));
    Api a = api();
    auto e = error_of([&] { a.me(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), 401);
    EXPECT_EQ(std::string(e->what()),
              "El servidor (" + a.base() +
                  ") redirigió el pedido a otro sitio (127.0.0.1:" + std::to_string(other.port()) +
                  "), que pidió identificarse. El token solo se manda al servidor, nunca a otro "
                  "sitio: avisale al admin.");
    EXPECT_FALSE(other.seen().at(0).has_header("Authorization"));
    // The server's own 401 still speaks of the token.
    fault("GET", "/me", dev::Fault::answer(401, "{}"));
    EXPECT_EQ(std::string(error_of([&] { a.me(); })->what()), TOKEN_MESSAGE);
}

// An answer larger than any real one is refused as too large, not as a failed connection.
TEST(ApiAnswer, AnAnswerOverTheLimitSaysItIsTooLarge) {
    brm::test::TestServer server;
    const std::string piece(1 << 20, ' ');
    server.http().Get("/api/v1/worlds", [&](const auto&, auto& res) {
        res.set_content_provider(65ull << 20, "application/json",
                                 [&](size_t, size_t, httplib::DataSink& sink) {
                                     return sink.write(piece.data(), piece.size());
                                 });
    });
    server.start();
    Api a(server.url(), TOKEN, 10);
    auto e = error_of([&] { a.worlds(); });
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->status());
    EXPECT_EQ(std::string(e->what()), "La respuesta del servidor (" + a.base() +
                                          ") es demasiado grande: la respuesta supera los 64 MiB.");
}

// The test server speaks HTTPS only where cpp-httplib has OpenSSL (test_server.h).
#if BRM_TEST_SERVER_TLS
TEST(ApiHttps, CertificateIsVerifiedAgainstTheTrustedAuthority) {
    brm::test::TempDir dir;
    auto cert = brm::test::make_self_signed(dir.path());
    brm::test::TestServer server(cert.cert, cert.key);
    server.http().Get("/api/v1/me", [](const auto&, auto& res) {
        res.set_content(R"({"name":"Ana"})", "application/json");
    });
    server.start();

    auto e = error_of([&] { Api(server.url(), "t", 5).me(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->what()).rfind(
                  "No se pudo conectar con el servidor (" + server.url() +
                      "/api/v1).\nConexión segura rechazada: " +
                      brm::http::transport_reason(CURLE_PEER_FAILED_VERIFICATION),
                  0),
              0u)
        << e->what();

    EXPECT_EQ(Api(server.url(), "t", 5, cert.cert).me().record()["name"], "Ana");
}

#endif  // BRM_TEST_SERVER_TLS

}  // namespace

namespace brm::api {
namespace {

TEST(WithScheme, AddsHttpOnlyWhenTheAddressNamesNoScheme) {
    const std::pair<std::string, std::string> cases[] = {
        {"servidor:8000", "http://servidor:8000"},
        {"http://servidor", "http://servidor"},
        {"https://servidor/sub", "https://servidor/sub"},
        {"127.0.0.1", "http://127.0.0.1"},
    };
    for (const auto& [typed, used] : cases)
        EXPECT_EQ(with_scheme(typed), used) << typed;
}

}  // namespace
}  // namespace brm::api
