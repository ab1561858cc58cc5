// `brasmere` as a child process on Windows. Every child gets a pseudo console of its own, as a
// program started from a console window has one: Ctrl-C is sent to that console (reaching the
// child, never the test), and with `terminal` the child's standard input and error are that
// console, whose screen is read back as the terminal's text. The console's own handles and the
// Ctrl-C come from a helper program (console_helper.cpp) that runs on the console.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cli/child.h"
#include "core/wide_text.h"
#include "support/win32_child.h"

namespace brm::cli::test {
namespace {

namespace win32 = brm::test::win32;
using Clock = std::chrono::steady_clock;

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string(what) + ": error " + std::to_string(::GetLastError()));
}

std::chrono::milliseconds left_until(Clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(0));
}

// What a process starts with besides its command line.
struct Launch {
    HANDLE in = nullptr, out = nullptr, err = nullptr;  // its standard handles
    HPCON console = nullptr;                            // the pseudo console it runs on
    DWORD flags = 0;
    const std::vector<brm::test::ChildProcess::EnvChange>* env = nullptr;  // changes, if any
};

// Starts `argv` as `how` says, inheriting its standard handles and nothing else.
win32::Handle launch(const std::vector<std::string>& argv, const Launch& how, DWORD* pid = nullptr) {
    std::vector<HANDLE> inherited;
    for (HANDLE h : {how.in, how.out, how.err}) {
        if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end())
            inherited.push_back(h);
    }
    win32::StartAttributes attributes(inherited, how.console);
    check(attributes.ok(), "attributes");
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = how.in;
    si.StartupInfo.hStdOutput = how.out;
    si.StartupInfo.hStdError = how.err;
    si.lpAttributeList = attributes.get();
    std::wstring line = win32::command_line(argv);
    static const std::vector<brm::test::ChildProcess::EnvChange> none;
    std::wstring block = win32::environment_block(how.env ? *how.env : none);
    const std::wstring app = utf8_to_wide(argv[0]);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                          how.flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                          block.data(), nullptr, &si.StartupInfo, &pi))
        throw std::runtime_error("no arrancó " + argv[0]);
    ::CloseHandle(pi.hThread);
    if (pid)
        *pid = pi.dwProcessId;
    return win32::Handle(pi.hProcess);
}

// Runs the console helper with `args` (on `console` when given) to its end; its output.
std::string run_helper(const std::vector<std::string>& args, HPCON console) {
    win32::PipeReader out;
    win32::Handle nul = win32::open_nul(GENERIC_READ | GENERIC_WRITE);
    check(out.ok() && nul.get(), "pipe");
    std::vector<std::string> argv = {BRM_CONSOLE_HELPER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    Launch how;
    how.in = nul.get();
    how.out = out.child_end();
    how.err = out.child_end();
    how.console = console;
    // Outside the child's console the helper starts on none, and attaches to the child's.
    how.flags = console ? 0 : DETACHED_PROCESS;
    win32::Handle helper = launch(argv, how);
    out.close_child_end();
    while (win32::read_some({&out}, std::chrono::minutes(1)))
        ;
    DWORD code = 1;
    ::WaitForSingleObject(helper.get(), 60000);
    ::GetExitCodeProcess(helper.get(), &code);
    if (code != 0)
        throw std::runtime_error("console_helper " + args[0] + ": " + out.text());
    return out.text();
}

// The child and what it may be reading and writing.
struct Started {
    win32::Handle process;
    DWORD pid = 0;
    win32::Handle input;          // the write end of its standard input, without a terminal
    win32::Handle console_input;  // what is typed on its console
    win32::PipeReader out, err, screen;
    HPCON console = nullptr;
    ~Started() {
        if (console)
            ::ClosePseudoConsole(console);
    }
};

// Reads the child's output until it has ended and every pipe is closed (true), the deadline
// passes (false) or, when given, `until` holds after a read (false). The console's output
// closes only with the console: it is closed once the child has ended.
bool drain(Started& s, Clock::time_point deadline, const std::function<bool()>& until = {}) {
    const std::vector<win32::PipeReader*> pipes = {&s.out, &s.err, &s.screen};
    for (;;) {
        if (until && until())
            return false;
        const bool running = ::WaitForSingleObject(s.process.get(), 0) == WAIT_TIMEOUT;
        if (!running) {
            s.out.finish();
            s.err.finish();
        }
        if (!running && s.console) {
            // ClosePseudoConsole waits for the console's own process, which may first have to
            // write its last screen: drain it meanwhile.
            std::thread closing(::ClosePseudoConsole, s.console);
            s.console = nullptr;
            while (!s.screen.ended() && win32::read_some({&s.screen}, left_until(deadline)))
                ;
            closing.join();
        }
        if (!running && s.screen.ended())
            return true;
        if (Clock::now() >= deadline)
            return false;
        win32::read_some(pipes, left_until(deadline), running ? s.process.get() : nullptr);
    }
}

void start(Started& s, const std::string& exe, const std::vector<std::string>& args,
           const ChildOptions& options) {
    check(s.out.ok() && s.err.ok() && s.screen.ok(), "pipe");
    HANDLE in_read = nullptr, in_write = nullptr, con_read = nullptr, con_write = nullptr;
    check(::CreatePipe(&in_read, &in_write, nullptr, 0), "pipe");
    win32::Handle child_in(in_read);
    s.input = win32::Handle(in_write);
    check(::CreatePipe(&con_read, &con_write, nullptr, 0), "pipe");
    win32::Handle console_in(con_read);
    s.console_input = win32::Handle(con_write);
    check(SUCCEEDED(::CreatePseudoConsole({120, 40}, console_in.get(), s.screen.child_end(), 0,
                                          &s.console)),
          "pseudo console");
    // The console holds its own copies.
    console_in.reset();
    s.screen.close_child_end();

    const std::vector<brm::test::ChildProcess::EnvChange> changes(options.env.begin(),
                                                                   options.env.end());
    Launch how;
    how.out = s.out.child_end();
    how.console = s.console;
    how.env = &changes;
    win32::Handle console_read, console_write;
    if (options.terminal) {
        std::istringstream given(
            run_helper({"handles", std::to_string(::GetCurrentProcessId())}, s.console));
        unsigned long long in = 0, screen = 0;
        given >> in >> screen;
        console_read = win32::Handle(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(in)));
        console_write = win32::Handle(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(screen)));
        check(console_read.get() && console_write.get(), "console handles");
        how.in = console_read.get();
        how.err = console_write.get();
    } else {
        how.in = child_in.get();
        how.err = s.err.child_end();
    }
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    s.process = launch(argv, how, &s.pid);
    s.out.close_child_end();
    s.err.close_child_end();
}

// `text` with each CR LF as LF: the C runtime writes a Windows program's line ends so, in text
// mode (a lone CR, the progress line's, stays).
std::string lf_lines(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    }
    return out;
}

// The text that the console's output `vt` leaves on its screen, row after row: the pseudo
// console draws its screen again rather than pass the program's bytes on (blanks become cursor
// moves, each write sits between escapes that hide and show the cursor).
std::string screen_text(const std::string& vt) {
    std::vector<std::vector<std::string>> rows(1);  // one UTF-8 character a cell
    std::size_t row = 0, col = 0;
    const auto here = [&]() -> std::vector<std::string>& {
        if (rows.size() <= row)
            rows.resize(row + 1);
        return rows[row];
    };
    for (std::size_t i = 0; i < vt.size();) {
        if (vt[i] == '\033' && i + 1 < vt.size() && vt[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < vt.size() && (std::isdigit(static_cast<unsigned char>(vt[j])) ||
                                     vt[j] == ';' || vt[j] == '?'))
                ++j;
            if (j >= vt.size())
                break;
            const std::string params = vt.substr(i + 2, j - i - 2);
            const int n = params.empty() || params[0] == '?' ? 0 : std::atoi(params.c_str());
            switch (vt[j]) {
                case 'C':  // forward: what it passes shows blank
                    col += static_cast<std::size_t>(std::max(n, 1));
                    if (here().size() < col)
                        here().resize(col, " ");
                    break;
                case 'K':  // erase to the end of the row
                    if (here().size() > col)
                        here().resize(col);
                    break;
                case 'H': {  // to row;column, the top left without them
                    const auto semi = params.find(';');
                    row = n > 0 ? static_cast<std::size_t>(n - 1) : 0;
                    col = semi == std::string::npos
                              ? 0
                              : static_cast<std::size_t>(
                                    std::max(std::atoi(params.c_str() + semi + 1), 1) - 1);
                    break;
                }
                case 'J':  // the whole screen
                    if (n == 2)
                        rows.assign(1, {});
                    break;
                default:  // colours, the cursor shown or hidden
                    break;
            }
            i = j + 1;
            continue;
        }
        if (vt[i] == '\r' || vt[i] == '\n') {
            vt[i] == '\r' ? col = 0 : ++row;
            ++i;
            continue;
        }
        const auto lead = static_cast<unsigned char>(vt[i]);
        const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        auto& cells = here();
        if (cells.size() <= col)
            cells.resize(col + 1, " ");
        cells[col++] = vt.substr(i, size);
        i += size;
    }
    std::string out;
    for (const auto& cells : rows) {
        for (const auto& c : cells)
            out += c;
        out += '\n';
    }
    return out;
}

}  // namespace

ChildRun run_child(const std::string& exe, const std::vector<std::string>& args,
                   const ChildOptions& options) {
    Started s;
    start(s, exe, args, options);
    DWORD written = 0;
    // Small inputs fit the pipe's buffer; a child that never reads them is fine. On the
    // console they are typed.
    std::string input = options.input;
    if (options.terminal)
        std::replace(input.begin(), input.end(), '\n', '\r');  // the Enter key
    if (!input.empty())
        check(::WriteFile(options.terminal ? s.console_input.get() : s.input.get(), input.data(),
                          static_cast<DWORD>(input.size()), &written, nullptr),
              "write");
    s.input.reset();

    ChildRun run;
    const auto shown = [&] {
        return options.terminal ? screen_text(s.screen.text()) : s.err.text();
    };
    const auto ctrl_c = [&] { run_helper({"ctrl-c", std::to_string(s.pid)}, nullptr); };
    const auto start_time = Clock::now();
    bool ended = false;
    if (options.interrupt_after) {
        ended = drain(s, start_time + *options.interrupt_after);
        if (!ended)
            ctrl_c();
    }
    if (options.interrupt_on) {
        const std::string& text = *options.interrupt_on;
        bool seen = false;
        ended = drain(s, start_time + options.limit,
                      [&] { return seen = shown().find(text) != std::string::npos; });
        if (!ended && seen)
            ctrl_c();
    }
    if (!ended)
        ended = drain(s, start_time + options.limit);
    if (!ended) {
        ::TerminateProcess(s.process.get(), 1);
        ::WaitForSingleObject(s.process.get(), INFINITE);
        drain(s, Clock::now() + std::chrono::seconds(30));
    }
    DWORD code = 0;
    if (ended && ::GetExitCodeProcess(s.process.get(), &code))
        run.status = static_cast<int>(code);
    run.out = lf_lines(std::move(s.out.text()));
    run.err = lf_lines(options.terminal ? std::move(s.screen.text()) : std::move(s.err.text()));
    return run;
}

}  // namespace brm::cli::test
