#pragma once
// Typed views of the records the server sends. A view holds its record exactly as the server
// sent it (record() hands it on unchanged) and reads only the members its comment names, in one
// of two ways:
//  - a member that a caller relies on (an id to ask for, a stamp to compare) is read strictly:
//    missing, or held with another JSON type, it throws brm::BadAnswerError (a malformed answer,
//    never an ApiError, so no flow takes it for a network failure it may tolerate);
//  - shown() reads what a window or the command line only shows, leniently: a member that is
//    missing or of another type is empty text or nullopt, and the rest of the record still shows.
// A view owns its record rather than pointing into an answer: views cross Work threads, wait
// in suspended flows and stay in the window's table long after the answer is gone. A copy
// costs what a copy of the record costs, as before the views.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brm::api {

// A record received from the server, passed on unchanged.
using Record = nlohmann::json;

// One version of a world. Reads `stamp`, `content_sha256`, `archive_sha256`, `format`,
// `uploaded_by` (text) and `archive_size` (integer) strictly; shown() reads `stamp`,
// `uploaded_by`, `content_sha256`, `format` and the sizes `content_size`, `archive_size`.
class Version {
public:
    Version() = default;
    // Implicit: any record may be read as a version; nothing is checked until a member is read.
    Version(Record record) : record_(std::move(record)) {}

    const Record& record() const noexcept { return record_; }

    // The stamp that names the version (YYYYmmdd_HHMMSS).
    std::string stamp() const;
    // The content fingerprint, 64 hexadecimal digits as the server wrote them.
    std::string content_sha256() const;
    // The SHA-256 of the archive's bytes as the server wrote it.
    std::string archive_sha256() const;
    // "folder" or "legacy" as the server wrote it (not checked here).
    std::string format() const;
    // The name of the user who uploaded it.
    std::string uploaded_by() const;
    // Bytes of the version's archive; any JSON integer, negative ones included.
    std::int64_t archive_size() const;

    // What is shown of a version: texts that are missing or not text are empty (the uploader
    // is nullopt then, which a preview shows as "—" while an empty name stays empty), sizes
    // that are missing or not a non-negative integer are nullopt.
    struct Shown {
        std::string stamp;
        std::optional<std::string> uploaded_by;
        std::string content_sha256;
        std::string format;
        std::optional<std::uint64_t> content_size;
        std::optional<std::uint64_t> archive_size;
    };
    Shown shown() const;

private:
    Record record_;
};

// A world as the server lists it. Reads `id` (integer), `name` (text) and `latest` (a version
// record, or null or missing while the world has no version) strictly; shown() reads `name`,
// `group` and `latest`.
class World {
public:
    World() = default;
    // Implicit: any record may be read as a world; nothing is checked until a member is read.
    World(Record record) : record_(std::move(record)) {}

    const Record& record() const noexcept { return record_; }

    std::int64_t id() const;
    // The world's name, which is also its file name in the worlds folder.
    std::string name() const;
    // The server's latest version; nullopt while it has none (`latest` null or missing), a
    // malformed answer when `latest` is neither null nor an object.
    std::optional<Version> latest() const;

    // What is shown of a world: `name` when it is text (else empty), `group` when it is
    // non-empty text, `latest` when it is an object (anything else shows as no version).
    struct Shown {
        std::string name;
        std::optional<std::string> group;
        std::optional<Version> latest;
    };
    Shown shown() const;

private:
    Record record_;
};

// Who the token belongs to. Reads `name` (text), which Api::me() has already checked.
class Identity {
public:
    Identity() = default;
    // Implicit: any record may be read as an identity; nothing is checked until it is read.
    Identity(Record record) : record_(std::move(record)) {}

    const Record& record() const noexcept { return record_; }

    // The user's display name.
    std::string name() const;

private:
    Record record_;
};

// A player playing now. Reads `name` and `started_at` (ISO 8601 text) strictly; shown()
// reads both leniently.
class Session {
public:
    Session() = default;
    // Implicit: any record may be read as a session; nothing is checked until a member is read.
    Session(Record record) : record_(std::move(record)) {}

    const Record& record() const noexcept { return record_; }

    std::string name() const;
    std::string started_at() const;

    // What is shown of a session: `name` when it is text (else empty), `started_at` when it
    // is non-empty text.
    struct Shown {
        std::string name;
        std::optional<std::string> started_at;
    };
    Shown shown() const;

private:
    Record record_;
};

// One of the server's warnings before an upload. Reads `message` (text) strictly.
class Warning {
public:
    Warning() = default;
    // Implicit: any record may be read as a warning; nothing is checked until it is read.
    Warning(Record record) : record_(std::move(record)) {}

    const Record& record() const noexcept { return record_; }

    // One finished sentence from the server.
    std::string message() const;

private:
    Record record_;
};

// The server's answer to a precheck. Reads `identical` (boolean) and `warnings` (a list of
// warning records; missing or null is none), which Api::precheck() has checked, and `latest`
// (a version record, read when `identical` is true) strictly.
class Precheck {
public:
    Precheck() = default;
    // Implicit: any record may be read as a precheck; nothing is checked until it is read.
    Precheck(Record record) : record_(std::move(record)) {}

    const Record& record() const noexcept { return record_; }

    // The server's latest version already has exactly this content.
    bool identical() const;
    // The server's latest version; a malformed answer when it is missing, null or no object.
    Version latest() const;
    // In the server's order; empty when the upload needs no confirmation.
    std::vector<Warning> warnings() const;

private:
    Record record_;
};

// The server's answer to an upload. Reads `version` (a version record) and `status` (text),
// both checked by Api::upload().
class UploadResult {
public:
    UploadResult() = default;
    // Implicit: any record may be read as an upload result; nothing is checked until read.
    UploadResult(Record record) : record_(std::move(record)) {}

    const Record& record() const noexcept { return record_; }

    // The server's latest version after the upload.
    Version version() const;
    // "stored" when the upload was stored as a new version; any other text means that the
    // server already had this content.
    std::string status() const;

private:
    Record record_;
};

}  // namespace brm::api
