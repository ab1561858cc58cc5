#include <gtest/gtest.h>

#include "update/updater.h"

namespace brm::updater {
namespace {

Entry entry(const std::string& version, int changes, const std::string& prefix = "c") {
    Entry e{{"version", version}, {"changes", nlohmann::json::array()}};
    for (int i = 1; i <= changes; ++i)
        e["changes"].push_back(prefix + std::to_string(i));
    return e;
}

std::vector<std::string> versions_of(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.value("version", "?"));
    return out;
}

TEST(ChangesSince, TakesTheEntriesAfterTheRunningVersionUpToTheOfferedOneNewestFirst) {
    struct Case {
        const char* name;
        Info info;
        std::vector<std::string> expected;
    } cases[] = {
        {"range, newest first",
         {{"version", "1.7.0"},
          {"changelog",
           {entry("1.5.0", 1), entry("1.6.0", 1), entry("1.7.0", 1), entry("1.8.0", 1)}}},
         {"1.7.0", "1.6.0"}},
        {"numeric, not text, order",
         {{"version", "1.10.0"}, {"changelog", {entry("1.9.0", 1), entry("1.10.0", 1)}}},
         {"1.10.0", "1.9.0"}},
        {"equal versions keep their order",
         {{"version", "2.0"}, {"changelog", {entry("v1.6", 1), entry("1.7", 1), entry("1.6", 1)}}},
         {"1.7", "v1.6", "1.6"}},
        {"entries without a version are never taken",
         {{"version", "1.9"},
          {"changelog",
           {Entry{{"changes", {"x"}}}, entry("", 1), Entry{{"version", nullptr}},
            entry("1.6", 0)}}},
         {"1.6"}},
        {"missing changelog", {{"version", "1.9"}}, {}},
        {"null changelog", {{"version", "1.9"}, {"changelog", nullptr}}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(versions_of(changes_since(c.info, "1.5.0")), c.expected) << c.name;
    }
}

TEST(UpdateMessage, ShowsAtMostTwelveChangeLines) {
    const std::string head = "Vamos a actualizar el cliente de la 1.5.0 a la 1.9.0.";
    const std::string tail =
        "\n\nSi lo dejás para después, hasta que actualices no vas a poder subir ni bajar "
        "partidas.";
    auto changes = [](int n, const std::string& p) {
        std::string s;
        for (int i = 1; i <= n; ++i)
            s += "\n   • " + p + std::to_string(i);
        return s;
    };
    struct Case {
        const char* name;
        std::vector<Entry> changelog;
        std::string body;  // between the head and the tail
    } cases[] = {
        {"10, 5 and 1 changes",
         {entry("1.9.0", 10, "a"), entry("1.8.0", 5, "b"), entry("1.7.0", 1, "d")},
         "\n\nCambios:\n  1.9.0" + changes(10, "a") + "\n  1.8.0" + changes(2, "b") + "\n   …"},
        {"one entry with 15 changes",
         {entry("1.9.0", 15, "a")},
         "\n\nCambios:\n  1.9.0" + changes(12, "a")},
        {"exactly 12, then another entry",
         {entry("1.9.0", 12, "a"), entry("1.6", 1, "b")},
         "\n\nCambios:\n  1.9.0" + changes(12, "a") + "\n   …"},
        {"an entry without changes",
         {entry("1.9.0", 0), entry("1.8.0", 1, "b")},
         "\n\nCambios:\n  1.9.0\n  1.8.0" + changes(1, "b")},
        {"no entry in range", {entry("1.5.0", 3), entry("2.0", 3)}, ""},
    };
    for (const auto& c : cases) {
        Info info{{"version", "1.9.0"}, {"changelog", c.changelog}};
        EXPECT_EQ(update_message(info, "1.5.0"), head + c.body + tail) << c.name;
    }
}

TEST(UpdateMessage, TheReasonComesFirst) {
    Info info{{"version", "1.6.0"}};
    EXPECT_EQ(update_message(info, "1.5.0", std::string("El servidor pide la 1.6.0.")),
              "El servidor pide la 1.6.0.\n\nVamos a actualizar el cliente de la 1.5.0 a la "
              "1.6.0.\n\nSi lo dejás para después, hasta que actualices no vas a poder subir ni "
              "bajar partidas.");
    // An empty reason is no reason.
    EXPECT_EQ(update_message(info, "1.5.0", std::string()).rfind("Vamos a actualizar", 0), 0u);
    // The running version defaults to the client's own.
    EXPECT_NE(update_message(info).find("de la " + std::string(VERSION) + " a la 1.6.0."),
              std::string::npos);
}

TEST(Siblings, AreNamedFromTheStemAndTheLastSuffix) {
    struct Case {
        std::filesystem::path exe, new_file, old_file;
    } cases[] = {
        {"/opt/b/brasmereclient.exe", "/opt/b/brasmereclient.new.exe",
         "/opt/b/brasmereclient.old.exe"},
        {"/opt/b/brasmereclient", "/opt/b/brasmereclient.new", "/opt/b/brasmereclient.old"},
        {"/opt/b/client.tar.exe", "/opt/b/client.tar.new.exe", "/opt/b/client.tar.old.exe"},
    };
    for (const auto& c : cases) {
        const auto s = _siblings(c.exe);
        EXPECT_EQ(s.new_file, c.new_file) << c.exe;
        EXPECT_EQ(s.old_file, c.old_file) << c.exe;
    }
}

}  // namespace
}  // namespace brm::updater
