#pragma once
// What estado and backups print: a table for people, JSON for scripts.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/api.h"
#include "store/backups.h"
#include "sync/flows.h"

namespace brm::cli {

// The world table of the main window as text: MUNDO, TU COPIA, SERVIDOR (ÚLTIMA), ESTADO, one
// row per world in the server's order, then "Jugando ahora: …" when someone plays, and a line
// about a newer client when `newer_client` is given. `server_url` is shown beside the name.
std::string status_table(const flows::RefreshResult& result, const std::string& server_url,
                         const std::optional<std::string>& newer_client);

// The same as one JSON object: {"user", "server", "worlds": [{"id", "name", "group", "status",
// "label", "local", "latest"}], "sessions": [{"name", "started_at"}], "client_update"}; absent
// values are null.
nlohmann::ordered_json status_json(const flows::RefreshResult& result,
                                   const std::string& server_url,
                                   const std::optional<std::string>& newer_client);

// The local backups of world `name`, newest first: FECHA, TAMAÑO, ETIQUETA, CONSERVAR
// ("siempre" for a pinned one, else "—"), ARCHIVO; a note under it when one is pinned.
std::string backups_table(const std::string& name, const std::vector<local::Backup>& backups);
// {"world", "backups": [{"label", "date", "size", "format", "file", "pinned"}]}
nlohmann::ordered_json backups_json(const std::string& name,
                                    const std::vector<local::Backup>& backups);

// The server's versions of world `name`, newest first: VERSIÓN, SUBIDA POR, TAMAÑO, ETIQUETA.
std::string versions_table(const std::string& name, const std::vector<api::Version>& versions);
// {"world", "versions": [{"stamp", "date", "uploaded_by", "content_size", "latest"}]}
nlohmann::ordered_json versions_json(const std::string& name,
                                     const std::vector<api::Version>& versions);

// Columns of text padded to the widest cell (by characters, not bytes), two blanks apart; the
// last column is not padded.
std::string columns(const std::vector<std::vector<std::string>>& rows);

}  // namespace brm::cli
