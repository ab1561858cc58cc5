// A process listing with the command line and output of Windows' "tasklist" for the forms the
// client uses: /FI "IMAGENAME eq {name}" (letter case ignored), /NH, /FO CSV. Wine's own
// tasklist prints nothing, so the Windows tests put this one in the system folder of their
// Wine prefix; a real Windows never sees it.
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwctype>
#include <string>

#include "utf8.h"

namespace {

using brm::wintest::utf8;

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

struct Options {
    std::wstring image;  // lower case; empty lists every process
    bool header = true;
    bool csv = false;
    bool ok = true;
};

Options parse(int argc, wchar_t** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = lower(argv[i]);
        if (arg == L"/nh") {
            o.header = false;
        } else if (arg == L"/fo" && i + 1 < argc) {
            o.csv = lower(argv[++i]) == L"csv";
        } else if (arg == L"/fi" && i + 1 < argc) {
            const std::wstring filter = lower(argv[++i]);
            const std::wstring prefix = L"imagename eq ";
            if (filter.rfind(prefix, 0) != 0) {
                o.ok = false;
            } else {
                o.image = filter.substr(prefix.size());
            }
        } else {
            o.ok = false;
        }
    }
    return o;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const Options o = parse(argc, argv);
    if (!o.ok) {
        std::fputs("ERROR: Invalid argument/option.\n", stderr);
        return 1;
    }
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 1;
    std::string out;
    if (o.header && o.csv)
        out += "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n";
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int found = 0;
    for (BOOL more = ::Process32FirstW(snap, &entry); more; more = ::Process32NextW(snap, &entry)) {
        if (!o.image.empty() && lower(entry.szExeFile) != o.image)
            continue;
        ++found;
        const std::string name = utf8(entry.szExeFile);
        const std::string pid = std::to_string(entry.th32ProcessID);
        out += o.csv ? "\"" + name + "\",\"" + pid + "\",\"Console\",\"1\",\"0 K\"\r\n"
                     : name + " " + pid + " Console 1 0 K\r\n";
    }
    ::CloseHandle(snap);
    if (found == 0)
        out = "INFO: No tasks are running which match the specified criteria.\r\n";
    _setmode(_fileno(stdout), _O_BINARY);  // the lines carry their own CR LF
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
