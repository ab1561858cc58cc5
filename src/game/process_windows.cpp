// Windows process layer: CreateProcessW for the listing command and for the detached start.
// Only our plain headers and <windows.h> here, so a cross compiler can check this file.
#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/locations.h"
#include "core/wide_text.h"
#include "game/command_line.h"
#include "game/process.h"
#include "game/valheim.h"

namespace brm::valheim::os {
namespace {

std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// Closes a handle when it goes out of scope.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset() {
        if (h)
            ::CloseHandle(h);
        h = nullptr;
    }
};

// A bare program name ("tasklist") is taken from the system folder, so that a file of that
// name planted beside the client or in the current folder is never run instead.
std::wstring program_path(const std::string& program) {
    if (program.find_first_of("\\/:") != std::string::npos)
        return utf8_to_wide(program);
    wchar_t dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    std::wstring path = std::wstring(dir, n) + L"\\" + utf8_to_wide(program);
    if (program.find('.') == std::string::npos)
        path += L".exe";
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    return path;
}

// The handles a child may inherit, and nothing else (PROC_THREAD_ATTRIBUTE_HANDLE_LIST).
class InheritList {
public:
    explicit InheritList(HANDLE* handles, DWORD count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        // The list holds pointers: keep it aligned for them.
        buffer_.resize(size / sizeof(void*) + 1);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
              ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                          count * sizeof(HANDLE), nullptr, nullptr);
    }
    ~InheritList() {
        if (ok_)
            ::DeleteProcThreadAttributeList(list_);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    bool ok() const { return ok_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<void*> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool ok_ = false;
};

Handle open_nul(DWORD access, SECURITY_ATTRIBUTES* sa) {
    return Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, sa,
                                OPEN_EXISTING, 0, nullptr));
}

// Reads what the pipe holds now; false once every writer has closed it.
bool drain(HANDLE pipe, std::string& out) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr))
        return false;
    while (avail > 0) {
        char buf[4096];
        DWORD got = 0;
        const DWORD want = avail < sizeof buf ? avail : static_cast<DWORD>(sizeof buf);
        if (!::ReadFile(pipe, buf, want, &got, nullptr) || got == 0)
            return false;
        out.append(buf, got);
        avail -= got;
    }
    return true;
}

}  // namespace

std::optional<CommandOutput> run_capture(const std::vector<std::string>& cmd,
                                         std::chrono::milliseconds limit) {
    if (cmd.empty())
        return std::nullopt;
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(limit.count());

    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, &sa, 0))
        return std::nullopt;
    Handle read_end(r), write_end(w);
    ::SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
    Handle nul_in = open_nul(GENERIC_READ, &sa);
    Handle nul_err = open_nul(GENERIC_WRITE, &sa);
    if (!nul_in.h || !nul_err.h)
        return std::nullopt;

    HANDLE inherited[] = {nul_in.h, write_end.h, nul_err.h};
    InheritList list(inherited, 3);
    if (!list.ok())
        return std::nullopt;

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul_in.h;
    si.StartupInfo.hStdOutput = write_end.h;
    si.StartupInfo.hStdError = nul_err.h;
    si.lpAttributeList = list.get();

    // No search when the system copy is missing: it would look in the client's folder first.
    const std::wstring app = program_path(cmd[0]);
    if (app.empty())
        return std::nullopt;
    std::wstring line = utf8_to_wide(windows_command_line(cmd));
    PROCESS_INFORMATION pi{};
    // Handles are inherited only because the pipe must be: the list above limits them to three.
    if (!::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &si.StartupInfo, &pi)) {
        return std::nullopt;
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    write_end.reset();  // the pipe breaks once the child's copy closes
    nul_in.reset();
    nul_err.reset();

    CommandOutput result;
    for (;;) {
        if (!drain(read_end.h, result.out))
            break;
        if (::GetTickCount64() >= deadline) {
            ::TerminateProcess(process.h, 1);
            ::WaitForSingleObject(process.h, 1000);
            return std::nullopt;
        }
        ::Sleep(10);
    }
    const ULONGLONG now = ::GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (::WaitForSingleObject(process.h, left) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.h, 1);
        ::WaitForSingleObject(process.h, 1000);
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.h, &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

void start_detached(const std::vector<std::string>& cmd, const std::filesystem::path& cwd) {
    if (cmd.empty())
        throw FsError("No se pudo iniciar el programa: falta la ruta.");
    const std::wstring app = utf8_to_wide(cmd[0]);
    std::wstring line = utf8_to_wide(windows_command_line(cmd));
    const std::wstring dir = cwd.wstring();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // bInheritHandles FALSE: the program gets none of the client's open handles.
    if (!::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_NEW_PROCESS_GROUP, nullptr, dir.empty() ? nullptr : dir.c_str(),
                          &si, &pi)) {
        const std::error_code ec = last_error();
        throw fs_error("No se pudo iniciar", config::utf8_path(cmd[0]), ec);
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
}

std::optional<std::string> list_processes(const std::vector<std::string>& images,
                                          std::chrono::milliseconds limit) {
    // One image here (valheim.exe), so one tasklist run as before.
    std::string out;
    for (const auto& image : images) {
        auto result = run_capture(tasklist_command(image), limit);
        if (!result)
            return std::nullopt;
        out += result->out;
    }
    return out;
}

}  // namespace brm::valheim::os
