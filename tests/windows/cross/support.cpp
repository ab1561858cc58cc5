#include "support.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/long_path.h"
#include "update/self_path.h"

namespace brm::wintest {

std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

Scratch::Scratch(const fs::path& parent) {
    std::random_device rd;
    path_ = parent / ("brm_w_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
}

namespace {

// Removes a file or a folder with everything in it through the long path form: MinGW's
// runtime lists folders with buffers of MAX_PATH, so std::filesystem::remove_all gives up on
// the deep folders some tests make. Errors are ignored.
void remove_tree(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!::DeleteFileW(path.c_str()))
            ::RemoveDirectoryW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                remove_tree(path + L"\\" + name);
        } while (::FindNextFileW(find, &found));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(path.c_str());
}

}  // namespace

Scratch::~Scratch() {
    remove_tree(win::extended_path(path_));
}

fs::path stand_in() {
    return updater::executable_path().parent_path() / "brm_stand_in.exe";
}

void copy_stand_in(const fs::path& to, std::size_t extra) {
    std::string bytes = read_bytes(stand_in());
    bytes.append(extra, '\0');
    write_bytes(to, bytes);
}

std::optional<Report> parse_report(const std::string& text) {
    Report r;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return std::nullopt;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line == "end")
            return r;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        const std::string key = line.substr(0, eq);
        if (key == "arg")
            r.args.push_back(line.substr(eq + 1));
        else
            r.values[key] = line.substr(eq + 1);
    }
    return std::nullopt;
}

std::optional<Report> wait_report(const fs::path& folder, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const fs::path file = folder / "stand_in_report.txt";
    do {
        std::error_code ec;
        if (fs::exists(file, ec)) {
            if (auto r = parse_report(read_bytes(file)))
                return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

EnvVar::EnvVar(const std::wstring& name, const std::wstring& value) : name_(name) {
    if (const wchar_t* old = _wgetenv(name.c_str()))
        old_ = old;
    // _wputenv_s changes the C runtime's copy and the system's block that children inherit.
    _wputenv_s(name.c_str(), value.c_str());
}

EnvVar::~EnvVar() {
    _wputenv_s(name_.c_str(), old_ ? old_->c_str() : L"");
}

void end_processes(const std::wstring& image) {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snap, &entry); more; more = ::Process32NextW(snap, &entry)) {
        if (::lstrcmpiW(entry.szExeFile, image.c_str()) != 0)
            continue;
        HANDLE p = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (!p)
            continue;
        ::TerminateProcess(p, 1);
        ::WaitForSingleObject(p, 5000);
        ::CloseHandle(p);
    }
    ::CloseHandle(snap);
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(fs::path(win::extended_path(path)), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + utf8(path.native()));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(fs::path(win::extended_path(path)), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + utf8(path.native()));
}

void make_folders_long(const fs::path& path) {
    fs::path at;
    for (const auto& part : path) {
        at /= part;
        if (at == at.root_path() || at == at.root_name())
            continue;
        if (!::CreateDirectoryW(win::extended_path(at).c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot create " + utf8(at.native()));
    }
}

}  // namespace brm::wintest
