#include "core/credential_store.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/json_file.h"
#include "core/log.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace brm::config {
namespace {

std::atomic<bool> g_fallback_warned{false};

}  // namespace

FileCredentialStore::FileCredentialStore(std::filesystem::path path) : path_(std::move(path)) {}

std::optional<std::string> FileCredentialStore::read() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) {
        throw_if(ec, "No se pudo leer", path_);
        return std::nullopt;
    }
#ifndef _WIN32
    // A file someone opened up to others is closed again before its token is used.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        ::chmod(path_.c_str(), 0600);
#endif
    if (std::filesystem::is_directory(path_, ec))
        throw fs_error("No se pudo leer", path_, std::make_error_code(std::errc::is_a_directory));
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        throw fs_error("No se pudo leer", path_,
                       std::make_error_code(std::errc::permission_denied));
    std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file written by hand usually ends with a line break that is no part of the token.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    if (token.empty())
        return std::nullopt;
    return token;
}

void FileCredentialStore::write(const std::string& token) {
    std::lock_guard lock(mutex_);
    _write_file_atomic(path_, token, 0600);
}

void FileCredentialStore::remove() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    throw_if(ec, "No se pudo borrar", path_);
}

FallbackCredentialStore::FallbackCredentialStore(std::unique_ptr<CredentialStore> primary,
                                                 std::unique_ptr<FileCredentialStore> fallback)
    : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

std::optional<std::string> FallbackCredentialStore::read() {
    std::lock_guard lock(mutex_);
    if (!unavailable_) {
        try {
            if (auto token = primary_->read())
                return token;
            // A token kept in the file while the system store was missing is still the user's.
            return fallback_->read();
        } catch (const StoreUnavailable& why) {
            switch_to_file(why);
        }
    }
    return fallback_->read();
}

void FallbackCredentialStore::write(const std::string& token) {
    std::lock_guard lock(mutex_);
    if (!unavailable_) {
        try {
            primary_->write(token);
            // The system store holds it now: no copy in clear may stay behind.
            try {
                fallback_->remove();
            } catch (const std::exception& e) {
                log::get("brm")->warn("{}", e.what());
            }
            return;
        } catch (const StoreUnavailable& why) {
            switch_to_file(why);
        }
    }
    fallback_->write(token);
}

void FallbackCredentialStore::remove() {
    std::lock_guard lock(mutex_);
    if (!unavailable_) {
        try {
            primary_->remove();
        } catch (const StoreUnavailable& why) {
            switch_to_file(why);
        }
    }
    fallback_->remove();
}

bool FallbackCredentialStore::using_file() const {
    std::lock_guard lock(mutex_);
    return unavailable_;
}

void FallbackCredentialStore::switch_to_file(const StoreUnavailable& why) {
    unavailable_ = true;
    if (g_fallback_warned.exchange(true))
        return;
    log::get("brm")->warn(
        "No hay almacén de credenciales del sistema ({}); el token se guarda en el archivo «{}», "
        "legible solo por este usuario.",
        why.what(), path_text(fallback_->path()));
}

void _reset_fallback_warning() {
    g_fallback_warned = false;
}

std::filesystem::path token_file_path(const std::filesystem::path& app_dir) {
    return app_dir / "token";
}

std::string credential_key(const std::filesystem::path& app_dir) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(app_dir, ec);
    // The same folder spelled two ways ("x", "./x", "x/") must find the same entry.
    auto folder = (ec ? app_dir : absolute).lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path())
        folder = folder.parent_path();
    return "token:" + path_text(folder);
}

}  // namespace brm::config
