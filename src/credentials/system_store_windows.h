#pragma once
// The token in the Windows Credential Manager: one generic credential per application folder,
// kept by the system for this user across log-ons (and by Wine in its prefix).

#include <filesystem>
#include <string>

#include "core/credential_store.h"

namespace brm::credentials {

// The longest token the Credential Manager keeps: its documented limit on a generic
// credential's secret, in bytes (the token is stored as UTF-8).
inline constexpr std::size_t MAX_WINDOWS_TOKEN_BYTES = 5 * 512;

// The credential's name for `app_dir`: "BrasmereClient/token:{folder}", the service and the
// key of config::CREDENTIAL_SERVICE and config::credential_key(app_dir) in one text, since a
// generic credential has a name and no service. UTF-8.
std::string credential_target(const std::filesystem::path& app_dir);

// The generic credential named `target` (UTF-8). Stateless and thread-safe: every call asks the
// system. Throws config::StoreUnavailable when this log-on session has no Credential Manager
// (a service account, a network log-on), FsError with a Spanish message for any other failure
// (a token too long included); no message ever holds the token.
class WindowsCredentialStore final : public config::CredentialStore {
public:
    explicit WindowsCredentialStore(std::string target);
    std::optional<std::string> read() override;
    void write(const std::string& token) override;
    void remove() override;
    const std::string& target() const { return target_; }

private:
    std::string target_;
};

}  // namespace brm::credentials
