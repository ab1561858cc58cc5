// A second process for the token store's tests: "read FOLDER" prints the token kept for the
// application folder FOLDER ("(ninguno)" when there is none), "write FOLDER TOKEN" stores one,
// "remove FOLDER" deletes it. Exit status 0, or 1 with the error on stderr. UTF-8 arguments
// are read from the UTF-16 command line.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <string>

#include "core/wide_text.h"
#include "credentials/system_store.h"

int wmain() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count < 3)
        return 2;
    const std::wstring action = argv[1];
    const std::filesystem::path folder = argv[2];
    try {
        auto store = brm::credentials::make_credential_store(folder);
        if (action == L"read") {
            const auto token = store->read();
            std::fputs(token ? token->c_str() : "(ninguno)", stdout);
        } else if (action == L"write" && count > 3) {
            store->write(brm::wide_to_utf8(argv[3]));
        } else if (action == L"remove") {
            store->remove();
        } else {
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
