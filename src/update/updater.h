#pragma once
// Self-update: the update information the server publishes, the offer shown to the player,
// downloading, verifying and swapping the running executable, the restart, and the clean-up
// of what a swap leaves beside the executable.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/versions.h"
#include "sync/dialogs.h"
#include "sync/flow.h"
#include "update/self_path.h"
#include "update/swap.h"

namespace brm::updater {

// The distributed program's executable name.
inline constexpr const char* EXE_NAME = "brasmereclient.exe";
// The most change lines the offer shows.
inline constexpr int MAX_CHANGES_SHOWN = 12;
// Where the executable is served when the update information names no path.
inline constexpr const char* DEFAULT_EXE_PATH = "/descargar/brasmereclient.exe";

// Outcomes of flow_update.
inline constexpr const char* NONE = "none";
inline constexpr const char* UPDATED = "updated";
inline constexpr const char* LATER = "later";
inline constexpr const char* FAILED = "failed";

// The update information as the server sends it, and one changelog entry of it.
using Info = nlohmann::json;
using Entry = nlohmann::json;

// The update information when "{server}/api/v1/client" publishes a version newer than
// VERSION; nullopt when it does not, or when the request fails or is answered with a status
// other than 200. Throws BadAnswerError when a 200 answer is not a JSON object.
std::optional<Info> check(const std::string& server_url);

// The changelog entries newer than `current` and not newer than the offered version, newest
// first (equal versions keep their order).
std::vector<Entry> changes_since(const Info& info, std::string_view current = VERSION);

// The text of the offer: the reason (when given), the versions, up to MAX_CHANGES_SHOWN
// change lines, and what postponing means.
std::string update_message(const Info& info, std::string_view current = VERSION,
                           const std::optional<std::string>& reason = std::nullopt);

// Downloads the executable into its "new" sibling while hashing it, verifies it against the
// information's `sha256`, moves `exe` (default: the running executable) to its "old" sibling
// and the download into its place, rolling back when that last rename fails; with `launch`
// starts it detached with `argv`. Returns the executable's path. Throws api::ApiError for a
// failed download or a hash mismatch (the download removed) and FsError for the files.
std::filesystem::path apply(const Info& info, const std::string& server_url,
                            const std::vector<std::string>& argv,
                            std::optional<std::filesystem::path> exe = std::nullopt,
                            bool launch = true, const Self& self = running());

// The version that flow_update last offered in this process, absent before the first offer.
// Read and written on the user-interface thread only.
std::optional<std::string> offered_version();

// Checks, offers and installs an update (see the outcomes). `argv` goes to the restarted
// executable; `reason` is shown first in the offer. Ends with BadAnswerError when the update
// information is no JSON object, and with any error other than ApiError or FsError from the
// installation. `ui` must outlive the flow.
flows::Flow<std::string> flow_update(std::string server_url, flows::Dialogs& ui,
                                     std::vector<std::string> argv, bool relaunch = true,
                                     std::optional<std::string> reason = std::nullopt,
                                     Self self = running());

}  // namespace brm::updater
