// Reading the members of the server's records: strictly for what callers rely on, leniently
// for what is only shown.

#include "server/records.h"

#include "core/errors.h"

namespace brm::api {
namespace {

constexpr const char* A_WORLD = "un mundo";
constexpr const char* A_VERSION = "una versión";
constexpr const char* AN_IDENTITY = "la identidad";
constexpr const char* A_SESSION = "una sesión";
constexpr const char* A_WARNING = "un aviso";
constexpr const char* A_PRECHECK = "la consulta previa";
constexpr const char* AN_UPLOAD = "el resultado de la subida";

[[noreturn]] void missing(const char* key, const char* what) {
    throw BadAnswerError(std::string("El servidor mandó ") + what + " sin «" + key +
                         "» o con un valor que no corresponde.");
}

const Record& member(const Record& rec, const char* key, const char* what) {
    if (!rec.is_object())
        missing(key, what);
    auto it = rec.find(key);
    if (it == rec.end())
        missing(key, what);
    return *it;
}

std::string text_member(const Record& rec, const char* key, const char* what) {
    const auto& v = member(rec, key, what);
    if (!v.is_string())
        missing(key, what);
    return v.get<std::string>();
}

std::int64_t int_member(const Record& rec, const char* key, const char* what) {
    const auto& v = member(rec, key, what);
    if (!v.is_number_integer())
        missing(key, what);
    return v.get<std::int64_t>();
}

// The object member `key`, or nullopt when it is missing or JSON null.
std::optional<Record> object_member(const Record& rec, const char* key, const char* what) {
    if (!rec.is_object())
        missing(key, what);
    auto it = rec.find(key);
    if (it == rec.end() || it->is_null())
        return std::nullopt;
    if (!it->is_object())
        missing(key, what);
    return *it;
}

bool bool_member(const Record& rec, const char* key, const char* what) {
    const auto& v = member(rec, key, what);
    if (!v.is_boolean())
        missing(key, what);
    return v.get<bool>();
}

// The object member `key`; a malformed answer when it is missing, null or not an object.
Record required_object(const Record& rec, const char* key, const char* what) {
    auto obj = object_member(rec, key, what);
    if (!obj)
        missing(key, what);
    return std::move(*obj);
}

// The lenient reads: find() on a record that is not an object finds nothing.
const Record* shown_member(const Record& rec, const char* key) {
    auto it = rec.find(key);
    return it == rec.end() ? nullptr : &*it;
}

std::string shown_text(const Record& rec, const char* key) {
    const Record* v = shown_member(rec, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<std::string> shown_optional_text(const Record& rec, const char* key) {
    const Record* v = shown_member(rec, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::uint64_t> shown_size(const Record& rec, const char* key) {
    const Record* v = shown_member(rec, key);
    if (!v || !v->is_number_unsigned())
        return std::nullopt;
    return v->get<std::uint64_t>();
}

}  // namespace

std::string Version::stamp() const {
    return text_member(record_, "stamp", A_VERSION);
}

std::string Version::content_sha256() const {
    return text_member(record_, "content_sha256", A_VERSION);
}

std::string Version::archive_sha256() const {
    return text_member(record_, "archive_sha256", A_VERSION);
}

std::string Version::format() const {
    return text_member(record_, "format", A_VERSION);
}

std::string Version::uploaded_by() const {
    return text_member(record_, "uploaded_by", A_VERSION);
}

std::int64_t Version::archive_size() const {
    return int_member(record_, "archive_size", A_VERSION);
}

Version::Shown Version::shown() const {
    return {shown_text(record_, "stamp"),          shown_optional_text(record_, "uploaded_by"),
            shown_text(record_, "content_sha256"), shown_text(record_, "format"),
            shown_size(record_, "content_size"),   shown_size(record_, "archive_size")};
}

std::int64_t World::id() const {
    return int_member(record_, "id", A_WORLD);
}

std::string World::name() const {
    return text_member(record_, "name", A_WORLD);
}

std::optional<Version> World::latest() const {
    auto latest = object_member(record_, "latest", A_WORLD);
    if (!latest)
        return std::nullopt;
    return Version(std::move(*latest));
}

World::Shown World::shown() const {
    Shown out{shown_text(record_, "name"), std::nullopt, std::nullopt};
    if (auto group = shown_text(record_, "group"); !group.empty())
        out.group = std::move(group);
    if (const Record* latest = shown_member(record_, "latest"); latest && latest->is_object())
        out.latest = Version(*latest);
    return out;
}

std::string Identity::name() const {
    return text_member(record_, "name", AN_IDENTITY);
}

std::string Session::name() const {
    return text_member(record_, "name", A_SESSION);
}

std::string Session::started_at() const {
    return text_member(record_, "started_at", A_SESSION);
}

Session::Shown Session::shown() const {
    Shown out{shown_text(record_, "name"), std::nullopt};
    if (auto started = shown_text(record_, "started_at"); !started.empty())
        out.started_at = std::move(started);
    return out;
}

std::string Warning::message() const {
    return text_member(record_, "message", A_WARNING);
}

bool Precheck::identical() const {
    return bool_member(record_, "identical", A_PRECHECK);
}

Version Precheck::latest() const {
    return required_object(record_, "latest", A_PRECHECK);
}

std::vector<Warning> Precheck::warnings() const {
    if (!record_.is_object())
        missing("warnings", A_PRECHECK);
    auto it = record_.find("warnings");
    if (it == record_.end() || it->is_null())
        return {};
    if (!it->is_array())
        missing("warnings", A_PRECHECK);
    return {it->begin(), it->end()};
}

Version UploadResult::version() const {
    return required_object(record_, "version", AN_UPLOAD);
}

std::string UploadResult::status() const {
    return text_member(record_, "status", AN_UPLOAD);
}

}  // namespace brm::api
