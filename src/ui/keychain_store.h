#pragma once
// The token in the operating system's credential store (Credential Manager on Windows, the
// Secret Service on Linux) through QtKeychain.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/credential_store.h"

namespace brm::ui {

// One entry (service, key) of the system store. QtKeychain works asynchronously; each call
// runs its job to the end in a local event loop, bounded by `timeout`, so it blocks the
// caller while still serving events. Needs a QCoreApplication; call it only from the thread
// that runs the application's event loop (the UI thread). Throws config::StoreUnavailable
// when no store backend exists, FsError for any other failure or a time-out.
class KeychainStore final : public config::CredentialStore {
public:
    KeychainStore(std::string service, std::string key,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::optional<std::string> read() override;
    void write(const std::string& token) override;
    void remove() override;

private:
    std::string service_;
    std::string key_;
    std::chrono::milliseconds timeout_;
};

// The client's token store for the application folder `app_dir`: the system store under
// config::CREDENTIAL_SERVICE and config::credential_key(app_dir), and the file "token" in
// `app_dir` where the system has no store.
std::shared_ptr<config::CredentialStore> make_credential_store(
    const std::filesystem::path& app_dir,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace brm::ui
