// Typed reads of server records, with a clear error for a malformed one.

#include "sync/records.h"

#include "core/errors.h"

namespace brm::flows {
namespace {

[[noreturn]] void missing(const char* key, const char* what) {
    throw BadAnswerError(std::string("El servidor mandó ") + what + " sin «" + key +
                         "» o con un valor que no corresponde.");
}

const api::Record& member(const api::Record& rec, const char* key, const char* what) {
    if (!rec.is_object())
        missing(key, what);
    auto it = rec.find(key);
    if (it == rec.end())
        missing(key, what);
    return *it;
}

}  // namespace

std::string text_member(const api::Record& rec, const char* key, const char* what) {
    const auto& v = member(rec, key, what);
    if (!v.is_string())
        missing(key, what);
    return v.get<std::string>();
}

std::int64_t int_member(const api::Record& rec, const char* key, const char* what) {
    const auto& v = member(rec, key, what);
    if (!v.is_number_integer())
        missing(key, what);
    return v.get<std::int64_t>();
}

bool bool_member(const api::Record& rec, const char* key, const char* what) {
    const auto& v = member(rec, key, what);
    if (!v.is_boolean())
        missing(key, what);
    return v.get<bool>();
}

std::optional<api::Record> object_member(const api::Record& rec, const char* key,
                                         const char* what) {
    if (!rec.is_object())
        missing(key, what);
    auto it = rec.find(key);
    if (it == rec.end() || it->is_null())
        return std::nullopt;
    if (!it->is_object())
        missing(key, what);
    return *it;
}

api::Record required_object(const api::Record& rec, const char* key, const char* what) {
    auto obj = object_member(rec, key, what);
    if (!obj)
        missing(key, what);
    return *obj;
}

std::vector<api::Record> list_member(const api::Record& rec, const char* key, const char* what) {
    if (!rec.is_object())
        missing(key, what);
    auto it = rec.find(key);
    if (it == rec.end() || it->is_null())
        return {};
    if (!it->is_array())
        missing(key, what);
    return std::vector<api::Record>(it->begin(), it->end());
}

}  // namespace brm::flows
