#include <gtest/gtest.h>

#include "game/command_line.h"

namespace brm::valheim {
namespace {

// Each case is read back by CommandLineToArgvW's rules as exactly the original text.
TEST(WindowsQuoting, QuotesOnlyWhatNeedsIt) {
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"-console", "-console"},
        {R"(C:\Games\valheim.exe)", R"(C:\Games\valheim.exe)"},
        {"", R"("")"},
        {R"(C:\Program Files (x86)\Steam\valheim.exe)",
         R"("C:\Program Files (x86)\Steam\valheim.exe")"},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},  // a backslash before a quote is doubled
        {R"(C:\dir with space\)", R"("C:\dir with space\\")"},  // trailing backslash doubled
        {R"(a\\b c)", R"("a\\b c")"},  // backslashes not before a quote stay
        {"IMAGENAME eq valheim.exe", R"("IMAGENAME eq valheim.exe")"},
        {"señor ñ", "\"señor ñ\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_windows_arg(c.arg), c.quoted) << "argument: " << c.arg;
    }
}

TEST(WindowsQuoting, JoinsArgumentsWithSingleBlanks) {
    EXPECT_EQ(windows_command_line({R"(C:\Program Files\brasmereclient.exe)", "--valheim-path",
                                    R"(C:\Steam\valheim.exe)", ""}),
              R"("C:\Program Files\brasmereclient.exe" --valheim-path C:\Steam\valheim.exe "")");
}

}  // namespace
}  // namespace brm::valheim
