#include "support/win32_child.h"

#include <atomic>
#include <map>

#include "core/wide_text.h"
#include "game/command_line.h"

namespace brm::test::win32 {

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        reset();
        h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
}

void Handle::reset() {
    if (h_)
        ::CloseHandle(h_);
    h_ = nullptr;
}

StartAttributes::StartAttributes(std::vector<HANDLE> inherited, HPCON console)
    : handles_(std::move(inherited)), console_(console) {
    // Inheritable only while the child starts: a process started meanwhile by anyone else (the
    // console host of a pseudo console, too) would keep the pipes open.
    for (HANDLE h : handles_)
        ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    const DWORD count = console_ ? 2 : 1;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    // The list holds pointers: keep it aligned for them.
    buffer_.resize(size / sizeof(void*) + 1);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!::InitializeProcThreadAttributeList(list_, count, 0, &size))
        return;
    ok_ = ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                      handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                      nullptr) &&
          (!console_ || ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE,
                                                    console_, sizeof console_, nullptr, nullptr));
    if (!ok_)
        ::DeleteProcThreadAttributeList(list_);
}

StartAttributes::~StartAttributes() {
    if (ok_)
        ::DeleteProcThreadAttributeList(list_);
    for (HANDLE h : handles_)
        ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
}

PipeReader::PipeReader() {
    static std::atomic<unsigned> made{0};
    const std::wstring name = L"\\\\.\\pipe\\brm-test-" + std::to_wstring(::GetCurrentProcessId()) +
                              L"-" + std::to_wstring(++made);
    pipe_ = Handle(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536,
        0, nullptr));
    event_ = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!pipe_.get() || !event_.get())
        return;
    child_end_ =
        Handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    overlapped_.hEvent = event_.get();
}

PipeReader::~PipeReader() {
    if (pending_) {
        // The read writes into chunk_: it must have stopped before the buffer goes.
        DWORD got = 0;
        ::CancelIoEx(pipe_.get(), &overlapped_);
        ::GetOverlappedResult(pipe_.get(), &overlapped_, &got, TRUE);
    }
}

HANDLE PipeReader::arm() {
    if (ended_)
        return nullptr;
    if (!pending_) {
        ::ResetEvent(event_.get());
        if (::ReadFile(pipe_.get(), chunk_, sizeof chunk_, nullptr, &overlapped_) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            pending_ = true;  // a read done at once has set the event all the same
        } else {
            ended_ = true;  // ERROR_BROKEN_PIPE: no writer is left
            return nullptr;
        }
    }
    return event_.get();
}

void PipeReader::collect() {
    if (!pending_)
        return;
    DWORD got = 0;
    if (::GetOverlappedResult(pipe_.get(), &overlapped_, &got, FALSE)) {
        pending_ = false;
        text_.append(chunk_, got);
    } else if (::GetLastError() != ERROR_IO_INCOMPLETE) {
        pending_ = false;
        ended_ = true;
    }
}

void PipeReader::finish() {
    DWORD got = 0;
    if (pending_) {
        // A read that has finished keeps its bytes through the cancel.
        ::CancelIoEx(pipe_.get(), &overlapped_);
        if (::GetOverlappedResult(pipe_.get(), &overlapped_, &got, TRUE))
            text_.append(chunk_, got);
        pending_ = false;
    }
    DWORD avail = 0;
    while (!ended_ && ::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &avail, nullptr) &&
           avail > 0) {
        ::ResetEvent(event_.get());
        if (!::ReadFile(pipe_.get(), chunk_, sizeof chunk_, nullptr, &overlapped_) &&
            ::GetLastError() != ERROR_IO_PENDING)
            break;
        if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &got, TRUE))
            break;
        text_.append(chunk_, got);
    }
    ended_ = true;
}

bool read_some(const std::vector<PipeReader*>& pipes, std::chrono::milliseconds timeout,
               HANDLE also) {
    std::vector<HANDLE> events;
    for (auto* p : pipes) {
        if (HANDLE e = p->arm())
            events.push_back(e);
    }
    if (also)
        events.push_back(also);
    if (events.empty())
        return false;
    const DWORD ms = timeout.count() > 0 ? static_cast<DWORD>(timeout.count()) : 0;
    const DWORD woke =
        ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, ms);
    if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED)
        return false;
    for (auto* p : pipes)
        p->collect();
    return true;
}

Handle open_nul(DWORD access) {
    return Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
}

Handle copy_of(HANDLE h) {
    HANDLE copy = nullptr;
    if (!h || h == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return {};
    return Handle(copy);
}

std::wstring command_line(const std::vector<std::string>& argv) {
    return utf8_to_wide(valheim::windows_command_line(argv));
}

std::wstring environment_block(const std::vector<ChildProcess::EnvChange>& changes) {
    std::wstring block;
    for (const auto& entry : environment_with(changes)) {
        block += utf8_to_wide(entry);
        block += L'\0';
    }
    if (block.empty())
        block += L'\0';  // an empty block still ends with two
    block += L'\0';
    return block;
}

}  // namespace brm::test::win32
