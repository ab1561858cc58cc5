// The token store of a Windows build without a system-store source (see CMakeLists.txt): the
// private file "token" in the application folder, as on a Linux machine without a Secret
// Service. The Credential Manager store replaces this file in the build once it exists.
#include <memory>

#include "ui/keychain_store.h"

namespace brm::ui {

std::shared_ptr<config::CredentialStore> make_credential_store(const std::filesystem::path& app_dir,
                                                               std::chrono::milliseconds) {
    return std::make_shared<config::FileCredentialStore>(config::token_file_path(app_dir));
}

}  // namespace brm::ui
