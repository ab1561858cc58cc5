// The child process on Windows: CreateProcessW with the handles it inherits listed, its output
// through an overlapped pipe, waited for on its process handle.
#include <windows.h>

#include <map>

#include <gtest/gtest.h>

#include "core/wide_text.h"
#include "support/child_process.h"
#include "support/win32_child.h"

namespace brm::test {

struct ChildProcess::Os {
    win32::Handle process;
    win32::PipeReader out;
};

std::vector<std::string> environment_with(const std::vector<ChildProcess::EnvChange>& changes) {
    // Keyed by the upper-case name: Windows finds a variable in any case.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> vars;
    const auto key = [](std::wstring name) {
        ::CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
        return name;
    };
    wchar_t* all = ::GetEnvironmentStringsW();
    for (const wchar_t* e = all; e && *e; e += std::wcslen(e) + 1) {
        const std::wstring entry = e;
        // A name may begin with "=" (the current folder of each drive, "=C:").
        const auto eq = entry.find(L'=', 1);
        if (eq != std::wstring::npos)
            vars[key(entry.substr(0, eq))] = {entry.substr(0, eq), entry.substr(eq + 1)};
    }
    if (all)
        ::FreeEnvironmentStringsW(all);
    for (const auto& [name, value] : changes) {
        const std::wstring wide = utf8_to_wide(name);
        if (value)
            vars[key(wide)] = {wide, utf8_to_wide(*value)};
        else
            vars.erase(key(wide));
    }
    std::vector<std::string> out;
    for (const auto& [k, var] : vars)
        out.push_back(wide_to_utf8((var.first + L"=" + var.second).c_str()));
    return out;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<EnvChange> env,
                           std::string cwd, bool with_stderr)
    : os_(std::make_unique<Os>()) {
    if (!os_->out.ok()) {
        ADD_FAILURE() << "pipe: " << ::GetLastError();
        return;
    }
    // Nothing to read on its standard input; standard error is ours unless it joins the output.
    win32::Handle in = win32::open_nul(GENERIC_READ);
    win32::Handle err = with_stderr ? win32::Handle()
                                    : win32::copy_of(::GetStdHandle(STD_ERROR_HANDLE));
    if (!with_stderr && !err.get())
        err = win32::open_nul(GENERIC_WRITE);
    HANDLE out = os_->out.child_end();
    std::vector<HANDLE> inherited = {in.get(), out};
    if (!with_stderr)
        inherited.push_back(err.get());
    win32::StartAttributes attributes(inherited);
    if (!in.get() || !attributes.ok()) {
        ADD_FAILURE() << "no arranca " << argv[0] << ": " << ::GetLastError();
        return;
    }
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.get();
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = with_stderr ? out : err.get();
    si.lpAttributeList = attributes.get();
    const std::wstring app = utf8_to_wide(argv[0]);
    std::wstring line = win32::command_line(argv);
    std::wstring block = win32::environment_block(env);
    const std::wstring dir = utf8_to_wide(cwd);
    PROCESS_INFORMATION pi{};
    const BOOL started = ::CreateProcessW(
        app.c_str(), line.data(), nullptr, nullptr, TRUE,
        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(),
        dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    const DWORD why = ::GetLastError();
    os_->out.close_child_end();  // the output ends with the child's copy
    if (!started) {
        ADD_FAILURE() << "no arranca " << argv[0] << ": error " << why;
        return;
    }
    ::CloseHandle(pi.hThread);
    os_->process = win32::Handle(pi.hProcess);
    pid_ = static_cast<int>(pi.dwProcessId);
}

ChildProcess::~ChildProcess() {
    if (os_->process.get() && !status_) {
        ::TerminateProcess(os_->process.get(), 128 + 9);
        ::WaitForSingleObject(os_->process.get(), INFINITE);
    }
}

bool ChildProcess::read_more(std::chrono::milliseconds timeout) {
    auto& pipe = os_->out;
    if (os_->process.get() && ::WaitForSingleObject(os_->process.get(), 0) == WAIT_TIMEOUT)
        win32::read_some({&pipe}, timeout, os_->process.get());
    else
        pipe.finish();  // all it wrote is in the pipe
    const bool got = !pipe.text().empty();
    buffer_ += pipe.text();
    pipe.text().clear();
    return got || !pipe.ended();
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (status_ || !os_->process.get())
        return status_;
    if (::WaitForSingleObject(os_->process.get(), static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(os_->process.get(), &code);
    status_ = static_cast<int>(code);
    return status_;
}

void ChildProcess::kill(int signal) {
    if (os_->process.get() && !status_)
        ::TerminateProcess(os_->process.get(), static_cast<UINT>(128 + signal));
}

}  // namespace brm::test
