#include "credentials/system_store_windows.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include "core/errors.h"
#include "core/wide_text.h"
#include "credentials/system_store.h"

namespace brm::credentials {
namespace {

// The system's own text for `code` (in the language of this Windows), with the code.
std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n && buffer ? wide_to_utf8(buffer) : std::string();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty())
        text = "error del sistema";
    return text + " (código " + std::to_string(code) + ")";
}

// Translates the last error of a Credential Manager call made to `action` ("leer", "guardar",
// "borrar") the token.
[[noreturn]] void raise_last_error(const char* action) {
    const DWORD code = GetLastError();
    switch (code) {
        // Documented for a session that has no credential set (a service, a network log-on):
        // there is no store to keep anything in.
        case ERROR_NO_SUCH_LOGON_SESSION:
            throw config::StoreUnavailable(
                "esta sesión de Windows no tiene Administrador de credenciales");
        case ERROR_CALL_NOT_IMPLEMENTED:
            throw config::StoreUnavailable("este Windows no tiene Administrador de credenciales");
        default:
            throw FsError(std::string("El Administrador de credenciales de Windows no dejó ") +
                          action + " el token: " + system_text(code) + ".");
    }
}

}  // namespace

std::string credential_target(const std::filesystem::path& app_dir) {
    return std::string(config::CREDENTIAL_SERVICE) + "/" + config::credential_key(app_dir);
}

WindowsCredentialStore::WindowsCredentialStore(std::string target) : target_(std::move(target)) {}

std::optional<std::string> WindowsCredentialStore::read() {
    PCREDENTIALW found = nullptr;
    if (!CredReadW(utf8_to_wide(target_).c_str(), CRED_TYPE_GENERIC, 0, &found)) {
        if (GetLastError() == ERROR_NOT_FOUND)
            return std::nullopt;
        raise_last_error("leer");
    }
    std::string token(reinterpret_cast<const char*>(found->CredentialBlob),
                      found->CredentialBlobSize);
    // The system's copy of the secret is wiped before it is given back.
    SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
    CredFree(found);
    if (token.empty())
        return std::nullopt;
    return token;
}

void WindowsCredentialStore::write(const std::string& token) {
    if (token.size() > MAX_WINDOWS_TOKEN_BYTES)
        throw FsError("El Administrador de credenciales de Windows no guarda un token de más de " +
                      std::to_string(MAX_WINDOWS_TOKEN_BYTES) + " bytes; este tiene " +
                      std::to_string(token.size()) + ".");
    std::wstring target = utf8_to_wide(target_);
    std::wstring user = utf8_to_wide(config::CREDENTIAL_SERVICE);
    // Shown beside the entry in the Credential Manager's own window.
    std::wstring comment = L"Token del servidor de BrasmereClient";
    std::string secret = token;
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
    // Kept for this user on this computer across log-ons, never roamed to other computers.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user.data();
    const BOOL ok = CredWriteW(&credential, 0);
    SecureZeroMemory(secret.data(), secret.size());
    if (!ok)
        raise_last_error("guardar");
}

void WindowsCredentialStore::remove() {
    if (!CredDeleteW(utf8_to_wide(target_).c_str(), CRED_TYPE_GENERIC, 0) &&
        GetLastError() != ERROR_NOT_FOUND)
        raise_last_error("borrar");
}

std::shared_ptr<config::CredentialStore> make_credential_store(const std::filesystem::path& app_dir,
                                                               std::chrono::milliseconds) {
    return std::make_shared<config::FallbackCredentialStore>(
        std::make_unique<WindowsCredentialStore>(credential_target(app_dir)),
        std::make_unique<config::FileCredentialStore>(config::token_file_path(app_dir)));
}

}  // namespace brm::credentials
