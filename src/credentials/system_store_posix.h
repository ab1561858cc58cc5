#pragma once
// The token in the Secret Service (Linux) through QtKeychain, which needs Qt Core only.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/credential_store.h"

namespace brm::credentials {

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

}  // namespace brm::credentials
