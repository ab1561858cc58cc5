#pragma once
// Reading the members of server records that the flows use. A record that lacks one, or holds
// it with another JSON type, is a malformed answer (brm::BadAnswerError), never an ApiError,
// so no flow mistakes it for a network failure it may tolerate.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/api.h"

namespace brm::flows {

// The text member `key` of `rec`; `what` names the record in the error ("un mundo").
std::string text_member(const api::Record& rec, const char* key, const char* what);
// The integer member `key` of `rec`.
std::int64_t int_member(const api::Record& rec, const char* key, const char* what);
// The boolean member `key` of `rec`.
bool bool_member(const api::Record& rec, const char* key, const char* what);
// The object member `key`, or nullopt when it is missing or JSON null.
std::optional<api::Record> object_member(const api::Record& rec, const char* key, const char* what);
// The object member `key`; a malformed answer when it is missing or not an object.
api::Record required_object(const api::Record& rec, const char* key, const char* what);
// The array member `key` (each element as it is); an empty list when it is missing.
std::vector<api::Record> list_member(const api::Record& rec, const char* key, const char* what);

}  // namespace brm::flows
