// The token in the Windows Credential Manager (Wine keeps it in the prefix): each application
// folder its own entry, every letter kept, nothing in a file beside the settings, never in the
// log, and what one process stores the next one reads.
#include <gtest/gtest.h>

#include <windows.h>

#include <random>

#include "core/config.h"
#include "core/log.h"
#include "credentials/system_store.h"
#include "credentials/system_store_windows.h"
#include "support.h"
#include "update/self_path.h"

namespace brm::wintest {
namespace {

using credentials::make_credential_store;

struct ProbeRun {
    DWORD status = 0;
    std::string out;
};

// Runs the credential probe with `args` and returns its status and its standard output.
ProbeRun probe(const std::wstring& args) {
    const fs::path exe = updater::executable_path().parent_path() / "brm_credential_probe.exe";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ::CreatePipe(&read_end, &write_end, &inherit, 0);
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring line = L"\"" + exe.wstring() + L"\" " + args;
    ProbeRun run;
    const BOOL started = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &si, &pi);
    ::CloseHandle(write_end);
    if (!started) {
        ::CloseHandle(read_end);
        ADD_FAILURE() << "the probe did not start: " << ::GetLastError();
        run.status = 99;
        return run;
    }
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
        run.out.append(buffer, got);
    ::WaitForSingleObject(pi.hProcess, 30000);
    ::GetExitCodeProcess(pi.hProcess, &run.status);
    ::CloseHandle(read_end);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return run;
}

std::wstring quoted(const fs::path& path) {
    return L"\"" + path.wstring() + L"\"";
}

// A token no earlier run can have left in the prefix.
std::string fresh_token(const std::string& stem) {
    std::random_device rd;
    return stem + "_" + std::to_string(rd()) + std::to_string(rd());
}

class WindowsCredentials : public testing::Test {
protected:
    // A folder with letters beyond the code page, as a player's profile may have.
    fs::path app(const std::string& name) {
        const fs::path folder = scratch.path() / fs::path(u8"Ñandú ᚱ") / name;
        fs::create_directories(folder);
        return folder;
    }
    void TearDown() override {
        for (const auto& folder : used)
            make_credential_store(folder)->remove();
    }
    fs::path remember(fs::path folder) {
        used.push_back(folder);
        return folder;
    }
    Scratch scratch;
    std::vector<fs::path> used;
};

TEST_F(WindowsCredentials, KeepsEveryTokenExactlyAndForgetsItOnRemove) {
    const struct {
        const char* name;
        std::string token;
    } cases[] = {
        {"plain", fresh_token("brm")},
        {"letters beyond the code page", fresh_token("brm_ñandú_ᚱᚢᚾ_世界")},
        {"blanks and symbols inside", fresh_token("a b\tc=d;e\"f'g\\h")},
        {"the longest the system keeps", std::string(credentials::MAX_WINDOWS_TOKEN_BYTES, 'z')},
    };
    credentials::WindowsCredentialStore store(credentials::credential_target(remember(app("a"))));
    EXPECT_EQ(store.read(), std::nullopt);
    for (const auto& c : cases) {
        store.write(c.token);
        EXPECT_EQ(store.read(), c.token) << c.name;
    }
    store.remove();
    EXPECT_EQ(store.read(), std::nullopt);
    EXPECT_NO_THROW(store.remove());
}

TEST_F(WindowsCredentials, TwoFoldersKeepTwoTokensAndNoFile) {
    const fs::path a = remember(app("uno")), b = remember(app("dos"));
    auto store_a = make_credential_store(a);
    auto store_b = make_credential_store(b);
    store_a->write("token-a");
    store_b->write("token-b");
    EXPECT_EQ(store_a->read(), "token-a");
    EXPECT_EQ(store_b->read(), "token-b");
    // The same folder spelled another way finds the same entry.
    EXPECT_EQ(make_credential_store(a / "." / "")->read(), "token-a");
    EXPECT_FALSE(fs::exists(config::token_file_path(a)));
    EXPECT_FALSE(fs::exists(config::token_file_path(b)));
    store_a->remove();
    EXPECT_EQ(store_a->read(), std::nullopt);
    EXPECT_EQ(store_b->read(), "token-b");
}

TEST_F(WindowsCredentials, ATokenLeftInAFileMovesIntoTheCredentialManager) {
    const fs::path folder = remember(app("viejo"));
    write_bytes(config::token_file_path(folder), "de-antes\r\n");
    auto store = make_credential_store(folder);
    EXPECT_EQ(store->read(), "de-antes");
    store->write("de-antes");
    EXPECT_FALSE(fs::exists(config::token_file_path(folder)));
    EXPECT_EQ(make_credential_store(folder)->read(), "de-antes");
}

TEST_F(WindowsCredentials, WhatOneProcessStoresTheNextReads) {
    const fs::path folder = remember(app("procesos"));
    const std::string mine = fresh_token("brm_ñ");
    make_credential_store(folder)->write(mine);
    ProbeRun read = probe(L"read " + quoted(folder));
    EXPECT_EQ(read.status, 0u) << read.out;
    EXPECT_EQ(read.out, mine);

    const std::string theirs = fresh_token("brm_ᚱ");
    ProbeRun write = probe(L"write " + quoted(folder) + L" " + wide(theirs));
    EXPECT_EQ(write.status, 0u) << write.out;
    EXPECT_EQ(make_credential_store(folder)->read(), theirs);

    ProbeRun remove = probe(L"remove " + quoted(folder));
    EXPECT_EQ(remove.status, 0u) << remove.out;
    EXPECT_EQ(make_credential_store(folder)->read(), std::nullopt);
    EXPECT_EQ(probe(L"read " + quoted(folder)).out, "(ninguno)");
}

TEST_F(WindowsCredentials, SettingsSaveTheTokenOnlyThereAndNeverInTheLog) {
    const fs::path folder = remember(app("ajustes"));
    const fs::path log_file = folder / "client.log";
    log::open(log_file);
    const std::string secret = fresh_token("brm_secreto");
    {
        config::Config cfg(make_credential_store(folder), folder / "config.json");
        cfg.set_server_url("http://127.0.0.1:1");
        cfg.set_token(secret);
        cfg.save();
    }
    const auto again = config::Config::load(make_credential_store(folder), folder / "config.json");
    EXPECT_EQ(again.token(), secret);
    // A token the system refuses: the error says why, and never what the token was.
    const std::string too_long = secret + std::string(credentials::MAX_WINDOWS_TOKEN_BYTES, 'x');
    try {
        make_credential_store(folder)->write(too_long);
        ADD_FAILURE() << "a token over the limit was kept";
    } catch (const FsError& e) {
        EXPECT_NE(std::string(e.what()).find("Administrador de credenciales"), std::string::npos)
            << e.what();
        EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
        log::error_with_cause(*log::get("brm"), "No se pudo guardar.", std::current_exception());
    }
    EXPECT_EQ(make_credential_store(folder)->read(), secret);
    log::flush();
    log::close();

    // No file of the folder holds it: not the settings, not a token file, not the log.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_bytes(entry.path()).find(secret), std::string::npos)
                << utf8(entry.path().native());
        }
    }
    EXPECT_FALSE(fs::exists(config::token_file_path(folder)));
    EXPECT_NE(read_bytes(log_file).find("Administrador de credenciales"), std::string::npos);
}

}  // namespace
}  // namespace brm::wintest
