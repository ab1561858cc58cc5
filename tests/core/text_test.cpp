#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace brm {
namespace {

TEST(Text, TrimRemovesOnlyAsciiWhiteSpaceAtBothEnds) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  https://a.b/ \n", "https://a.b/"},
        {"a b", "a b"},
        // U+00A0 (C2 A0) is no ASCII space: the bytes stay.
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, CaseFoldingLeavesUtf8BytesAlone) {
    EXPECT_EQ(ascii_lower("VALHEIM.EXE ÑANDÚ"), "valheim.exe ÑandÚ");
    EXPECT_EQ(ascii_upper("valheim.exe ñandú"), "VALHEIM.EXE ñANDú");
}

}  // namespace
}  // namespace brm
