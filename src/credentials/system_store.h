#pragma once
// The client's token store: the system's own store (the Secret Service through QtKeychain on
// Linux, the Credential Manager on Windows) with the private file "token" in the application
// folder only where the system has no store. Needs no widgets: the window program and the
// command line share it. One implementation per OS (system_store_posix.cpp on QtKeychain,
// system_store_windows.cpp on the Credential Manager, picked in CMake).

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/credential_store.h"

namespace brm::credentials {

// The token store for the application folder `app_dir`: the system store's entry named after
// config::CREDENTIAL_SERVICE and config::credential_key(app_dir), behind a
// config::FallbackCredentialStore whose file is config::token_file_path(app_dir). `timeout`
// bounds each wait for an asynchronous store (QtKeychain; it needs a QCoreApplication and the
// UI thread); the Credential Manager answers synchronously, from any thread.
std::shared_ptr<config::CredentialStore> make_credential_store(
    const std::filesystem::path& app_dir,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace brm::credentials
