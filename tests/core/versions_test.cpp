#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/versions.h"

namespace brm {
namespace {

using Seq = std::vector<std::uint64_t>;

TEST(ParseVersion, ReadsTheFirstThreeDigitRuns) {
    const struct {
        std::optional<std::string> text;
        Seq expected;
    } cases[] = {
        {"1.10.0", {1, 10, 0}},
        {"1.5.0.7", {1, 5, 0}},
        {"v2-rc3", {2, 3}},
        {"sin dígitos", {0}},
        {"", {0}},
        {std::nullopt, {0}},
        {"99999999999999999999999.1", {std::numeric_limits<std::uint64_t>::max(), 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_version(c.text), c.expected) << (c.text ? *c.text : "<absent>");
    }
}

TEST(IsNewer, ComparesSequencesWithPrefixSmaller) {
    const struct {
        std::optional<std::string> candidate;
        std::string current;
        bool newer;
    } cases[] = {
        {"1.10.0", "1.9.9", true},   {"1.5.0", "1.5.0", false},      {"1.5.0", "1.5", true},
        {"1.5", "1.5.0", false},     {"1.4.9", "1.5.0", false},      {"2", "1.99.99", true},
        {"", "1.5.0", false},        {std::nullopt, "1.5.0", false}, {"abc", "1.5.0", false},
        {"1.5.0.9", "1.5.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer(c.candidate, c.current), c.newer)
            << (c.candidate ? *c.candidate : "<absent>") << " vs " << c.current;
    }
}

TEST(IsNewer, DefaultsToTheClientVersion) {
    EXPECT_FALSE(is_newer(std::string(VERSION)));
    EXPECT_TRUE(is_newer("1.5.1"));
}

}  // namespace
}  // namespace brm
