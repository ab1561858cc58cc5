// The typed views of the server's records: a member a caller relies on is refused as a
// malformed answer when it is missing or of another type; what is only shown reads leniently.

#include "server/records.h"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"

namespace brm::api {
namespace {

using nlohmann::json;

std::string opt(const std::optional<std::string>& t) {
    return t ? "«" + *t + "»" : "none";
}
std::string opt(const std::optional<std::uint64_t>& n) {
    return n ? std::to_string(*n) : "none";
}

// One read of one record: the read's result as text, or nullopt for a malformed answer.
struct Read {
    const char* what;
    json record;
    std::function<std::string(const json&)> read;
    std::optional<std::string> expected;
};

void check(const std::vector<Read>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.expected) {
            EXPECT_THROW(c.read(c.record), BadAnswerError);
            continue;
        }
        std::string got;
        EXPECT_NO_THROW(got = c.read(c.record));
        EXPECT_EQ(got, *c.expected);
    }
}

const auto id = [](const json& r) { return std::to_string(World(r).id()); };
const auto name = [](const json& r) { return World(r).name(); };
const auto latest = [](const json& r) {
    const auto v = World(r).latest();
    return v ? v->record().dump() : std::string("none");
};
const auto shown_world = [](const json& r) {
    const auto s = World(r).shown();
    return "«" + s.name + "» " + opt(s.group) + " " +
           (s.latest ? s.latest->record().dump() : "none");
};

TEST(WorldView, StrictReadsRefuseWhatIsMissingOrOfAnotherType) {
    check({
        {"id", {{"id", 7}}, id, "7"},
        {"id negative", {{"id", -3}}, id, "-3"},
        {"id missing", {{"name", "A"}}, id, std::nullopt},
        {"id as text", {{"id", "7"}}, id, std::nullopt},
        {"id as fraction", {{"id", 7.5}}, id, std::nullopt},
        {"not an object", json::array({1, 2}), id, std::nullopt},
        {"name", {{"name", "Midgard"}}, name, "Midgard"},
        {"name empty", {{"name", ""}}, name, ""},
        {"name missing", {{"id", 1}}, name, std::nullopt},
        {"name as number", {{"name", 5}}, name, std::nullopt},
        {"latest object", {{"latest", {{"stamp", "s"}}}}, latest, R"({"stamp":"s"})"},
        {"latest null", {{"latest", nullptr}}, latest, "none"},
        {"latest missing", {{"id", 1}}, latest, "none"},
        {"latest as text", {{"latest", "s"}}, latest, std::nullopt},
        {"latest of no object", json("x"), latest, std::nullopt},
    });
}

TEST(WorldView, ShownReadsLeavePartsOutInsteadOfFailing) {
    check({
        {"all",
         {{"name", "A"}, {"group", "G"}, {"latest", {{"stamp", "s"}}}},
         shown_world,
         R"(«A» «G» {"stamp":"s"})"},
        {"empty group", {{"name", "A"}, {"group", ""}}, shown_world, "«A» none none"},
        {"group as number", {{"name", "A"}, {"group", 3}}, shown_world, "«A» none none"},
        {"name as number", {{"name", 3}, {"latest", nullptr}}, shown_world, "«» none none"},
        {"latest as text", {{"name", "A"}, {"latest", "s"}}, shown_world, "«A» none none"},
        {"not an object", json(4), shown_world, "«» none none"},
    });
}

const auto stamp = [](const json& r) { return Version(r).stamp(); };
const auto archive_size = [](const json& r) { return std::to_string(Version(r).archive_size()); };
const auto uploaded_by = [](const json& r) { return Version(r).uploaded_by(); };
const auto shown_version = [](const json& r) {
    const auto s = Version(r).shown();
    return "«" + s.stamp + "» " + opt(s.uploaded_by) + " " + opt(s.content_size) + " " +
           opt(s.archive_size) + " «" + s.content_sha256 + "» «" + s.format + "»";
};

TEST(VersionView, StrictReadsRefuseWhatIsMissingOrOfAnotherType) {
    check({
        {"stamp", {{"stamp", "20240501_181500"}}, stamp, "20240501_181500"},
        {"stamp missing", json::object(), stamp, std::nullopt},
        {"stamp null", {{"stamp", nullptr}}, stamp, std::nullopt},
        {"stamp as number", {{"stamp", 20240501}}, stamp, std::nullopt},
        {"archive_size", {{"archive_size", 1024}}, archive_size, "1024"},
        // Read as any integer, as the flows always did; the download then finds it wrong.
        {"archive_size negative", {{"archive_size", -1}}, archive_size, "-1"},
        {"archive_size as text", {{"archive_size", "1024"}}, archive_size, std::nullopt},
        {"archive_size as fraction", {{"archive_size", 1.5}}, archive_size, std::nullopt},
        {"uploaded_by missing", {{"stamp", "s"}}, uploaded_by, std::nullopt},
    });
}

TEST(VersionView, ShownReadsLeavePartsOutInsteadOfFailing) {
    check({
        // Parsed, as an answer is: a non-negative number read from text is unsigned.
        {"all", json::parse(R"({"stamp": "s", "uploaded_by": "Bruno", "content_size": 10,
                         "archive_size": 4, "content_sha256": "ab", "format": "folder"})"),
         shown_version, "«s» «Bruno» 10 4 «ab» «folder»"},
        {"nothing", json::object(), shown_version, "«» none none none «» «»"},
        {"empty uploader stays empty",
         {{"uploaded_by", ""}},
         shown_version,
         "«» «» none none «» «»"},
        {"odd types",
         {{"stamp", 1}, {"uploaded_by", 2}, {"content_size", "10"}, {"format", 3}},
         shown_version,
         "«» none none none «» «»"},
        {"negative and fractional sizes",
         json::parse(R"({"content_size": -10, "archive_size": 2.5})"), shown_version,
         "«» none none none «» «»"},
    });
}

const auto session_name = [](const json& r) { return Session(r).name(); };
const auto started_at = [](const json& r) { return Session(r).started_at(); };
const auto shown_session = [](const json& r) {
    const auto s = Session(r).shown();
    return "«" + s.name + "» " + opt(s.started_at);
};
const auto identity_name = [](const json& r) { return Identity(r).name(); };

TEST(SessionAndIdentityViews, ReadStrictlyOrForShowing) {
    check({
        {"session",
         {{"name", "Bruno"}, {"started_at", "2024-05-01T18:30:00"}},
         started_at,
         "2024-05-01T18:30:00"},
        {"session without start", {{"name", "Bruno"}}, started_at, std::nullopt},
        {"session name as number", {{"name", 5}}, session_name, std::nullopt},
        {"shown", {{"name", "Bruno"}, {"started_at", "t"}}, shown_session, "«Bruno» «t»"},
        {"shown empty start",
         {{"name", "Bruno"}, {"started_at", ""}},
         shown_session,
         "«Bruno» none"},
        {"shown odd types", {{"name", 5}, {"started_at", 1}}, shown_session, "«» none"},
        {"identity", {{"name", "Ana"}}, identity_name, "Ana"},
        {"identity without name", json::object(), identity_name, std::nullopt},
    });
}

const auto identical = [](const json& r) {
    return std::string(Precheck(r).identical() ? "yes" : "no");
};
const auto precheck_latest = [](const json& r) { return Precheck(r).latest().record().dump(); };
const auto warnings = [](const json& r) {
    std::string out;
    for (const auto& w : Precheck(r).warnings())
        out += "[" + w.message() + "]";
    return out;
};
const auto upload_version = [](const json& r) { return UploadResult(r).version().record().dump(); };
const auto upload_status = [](const json& r) { return UploadResult(r).status(); };

TEST(PrecheckAndUploadViews, ReadStrictly) {
    check({
        {"identical", {{"identical", true}}, identical, "yes"},
        {"identical as text", {{"identical", "true"}}, identical, std::nullopt},
        {"latest", {{"latest", {{"stamp", "s"}}}}, precheck_latest, R"({"stamp":"s"})"},
        {"latest null", {{"latest", nullptr}}, precheck_latest, std::nullopt},
        {"latest missing", {{"identical", true}}, precheck_latest, std::nullopt},
        {"two warnings",
         {{"warnings", {{{"message", "Uno."}}, {{"message", "Dos."}}}}},
         warnings,
         "[Uno.][Dos.]"},
        {"warnings missing", {{"identical", false}}, warnings, ""},
        {"warnings null", {{"warnings", nullptr}}, warnings, ""},
        {"warnings as text", {{"warnings", "x"}}, warnings, std::nullopt},
        {"warning without message", {{"warnings", {{{"text", "Uno."}}}}}, warnings, std::nullopt},
        {"upload version", {{"version", {{"stamp", "s"}}}}, upload_version, R"({"stamp":"s"})"},
        {"upload version as list", {{"version", {1}}}, upload_version, std::nullopt},
        {"upload status", {{"status", "stored"}}, upload_status, "stored"},
        {"upload status missing", json::object(), upload_status, std::nullopt},
    });
}

TEST(Views, HandTheRecordOnUnchanged) {
    const json record = {{"id", 1}, {"name", "A"}, {"latest", nullptr}, {"extra", {1, 2}}};
    EXPECT_EQ(World(record).record(), record);
    EXPECT_EQ(Version(record).record(), record);
}

}  // namespace
}  // namespace brm::api
