#pragma once
// The Win32 pieces of the tests' child processes: handles that close themselves, the list of
// handles a child inherits, the parent's end of an output pipe read with a time limit (an
// overlapped named pipe: an anonymous pipe cannot be waited for), and a child's command line
// and environment block. Windows only.

#include <windows.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace brm::test::win32 {

// Closes a handle when it goes out of scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    void reset();

private:
    HANDLE h_ = nullptr;
};

// The handles a child may inherit, and nothing else (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), and a
// pseudo console to attach it to when given. The handles are inheritable while the object
// lives, and not before nor after.
class StartAttributes {
public:
    explicit StartAttributes(std::vector<HANDLE> inherited, HPCON console = nullptr);
    ~StartAttributes();
    StartAttributes(const StartAttributes&) = delete;
    StartAttributes& operator=(const StartAttributes&) = delete;
    // Whether the list could be made; get() is valid only then.
    bool ok() const { return ok_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;  // the list points into it
    HPCON console_ = nullptr;
    std::vector<void*> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool ok_ = false;
};

// The parent's end of a pipe that a child writes to. What arrives is appended to text().
class PipeReader {
public:
    // Makes the pipe; ok() says whether it could be.
    PipeReader();
    // Cancels a read still waiting.
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool ok() const { return pipe_.get() && child_end_.get(); }
    // The child's end, until close_child_end(): close it once the child has it, so that the
    // pipe ends with the child's last copy.
    HANDLE child_end() const { return child_end_.get(); }
    void close_child_end() { child_end_.reset(); }
    // Whether every writer has closed the pipe (once what they wrote has been read).
    bool ended() const { return ended_; }
    std::string& text() { return text_; }

    // Starts a read when none waits; the returned event fires once it has finished. nullptr
    // once the pipe has ended.
    HANDLE arm();
    // Takes the result of a finished read into text(), without waiting.
    void collect();
    // Once the child has ended: takes what it wrote that the pipe still holds, and ends the
    // pipe. A process the child started may hold the pipe for ever (Wine's desktop process
    // keeps the standard handles of the program that started it): only the child's own output
    // counts.
    void finish();

private:
    Handle pipe_, child_end_, event_;
    OVERLAPPED overlapped_{};
    char chunk_[4096];
    bool pending_ = false;
    bool ended_ = false;
    std::string text_;
};

// Waits up to `timeout` until one of `pipes` has brought something or ended, or `also` (a
// process, when given) is signalled, and takes what came. False when the time ran out first
// or no pipe is left to wait for.
bool read_some(const std::vector<PipeReader*>& pipes, std::chrono::milliseconds timeout,
               HANDLE also = nullptr);

// A handle on the NUL device.
Handle open_nul(DWORD access);
// A copy of `h` (one of this process's standard handles) of its own, or an empty handle.
Handle copy_of(HANDLE h);

// `argv` as a command line that CommandLineToArgvW and the C runtime split back into it.
std::wstring command_line(const std::vector<std::string>& argv);
// This process's environment changed by `changes`, as the block CreateProcessW takes.
std::wstring environment_block(const std::vector<ChildProcess::EnvChange>& changes);

}  // namespace brm::test::win32
