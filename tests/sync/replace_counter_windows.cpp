#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/wide_text.h"
#include "flow_env.h"

namespace brm::test {

namespace {

std::atomic<unsigned> marks{0};

}  // namespace

// An overlapped read of the folder's changes kept pending between the calls. The notices come
// after the change, not with it (under Wine through its server), so take() closes each count
// with a change of its own, a marker file made and removed, and reads up to its notice: every
// change made before the call comes before it, whatever the machine's speed.
struct ReplaceCounter::Watch {
    fs::path dir;
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE done = nullptr;
    OVERLAPPED ov{};
    alignas(DWORD) char buf[64 * 1024];

    bool read_next() {
        ov = OVERLAPPED{};
        ov.hEvent = done;
        return ::ReadDirectoryChangesW(folder, buf, sizeof buf, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME,
                                       nullptr, &ov, nullptr) ||
               ::GetLastError() == ERROR_IO_PENDING;
    }
};

ReplaceCounter::ReplaceCounter(const fs::path& dir, std::string name)
    : watch_(std::make_unique<Watch>()), name_(std::move(name)) {
    auto& w = *watch_;
    w.dir = dir;
    w.folder = ::CreateFileW(
        dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    w.done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (w.folder == INVALID_HANDLE_VALUE || !w.read_next())
        ADD_FAILURE() << "cannot watch the changes of " << dir.string() << ": error "
                      << ::GetLastError();
}

ReplaceCounter::~ReplaceCounter() {
    auto& w = *watch_;
    if (w.folder != INVALID_HANDLE_VALUE) {
        ::CancelIoEx(w.folder, &w.ov);
        DWORD n = 0;
        ::GetOverlappedResult(w.folder, &w.ov, &n, TRUE);
        ::CloseHandle(w.folder);
    }
    if (w.done)
        ::CloseHandle(w.done);
}

int ReplaceCounter::take() {
    auto& w = *watch_;
    if (w.folder == INVALID_HANDLE_VALUE)
        return -1;
    const std::wstring mark = L".replace-counter-" + std::to_wstring(::GetCurrentProcessId()) +
                              L"-" + std::to_wstring(++marks);
    const fs::path mark_path = w.dir / mark;
    const HANDLE made = ::CreateFileW(mark_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot make the marker in " << w.dir.string();
        return -1;
    }
    ::CloseHandle(made);
    int count = 0;
    for (bool marked = false; !marked;) {
        DWORD n = 0;
        // The time limit is for a system that never sends the notice, not for a slow one.
        if (::WaitForSingleObject(w.done, 120'000) != WAIT_OBJECT_0 ||
            !::GetOverlappedResult(w.folder, &w.ov, &n, FALSE)) {
            ADD_FAILURE() << "no notice of the marker came in " << w.dir.string();
            return -1;
        }
        if (n == 0) {
            ADD_FAILURE() << "notices of " << w.dir.string() << " were lost (buffer full)";
            return -1;
        }
        for (DWORD at = 0;;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(w.buf + at);
            const std::wstring file(info->FileName, info->FileNameLength / sizeof(WCHAR));
            if (info->Action == FILE_ACTION_RENAMED_NEW_NAME && wide_to_utf8(file.c_str()) == name_)
                ++count;
            if (info->Action == FILE_ACTION_ADDED && file == mark)
                marked = true;
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
        ::ResetEvent(w.done);
        if (!w.read_next()) {
            ADD_FAILURE() << "cannot watch the changes of " << w.dir.string();
            return -1;
        }
    }
    return count;
}

}  // namespace brm::test
