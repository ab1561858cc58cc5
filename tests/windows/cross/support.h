#pragma once
// What the Windows tests share: text conversions, scratch folders, the stand-in program and
// the processes it leaves running.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utf8.h"

namespace brm::wintest {

namespace fs = std::filesystem;

std::wstring wide(const std::string& utf8);

// A new, empty folder "brm_w_*" in `parent` (the temporary folder by default), removed with
// everything in it when the object dies.
class Scratch {
public:
    explicit Scratch(const fs::path& parent = fs::temp_directory_path());
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The stand-in program built beside the test program.
fs::path stand_in();
// A copy of the stand-in at `to`, with `extra` bytes appended (it still runs; its size differs).
void copy_stand_in(const fs::path& to, std::size_t extra = 0);

// What the stand-in wrote into `folder`: its keys with their values, and its arguments.
struct Report {
    std::map<std::string, std::string> values;
    std::vector<std::string> args;
};
// Parses a report text; nullopt when it is incomplete.
std::optional<Report> parse_report(const std::string& text);
// The report in `folder`, waiting up to `limit` for it to appear.
std::optional<Report> wait_report(const fs::path& folder,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20));

// Sets (or, with an empty value, removes) an environment variable for this process and its
// children; the old value comes back when the object dies.
class EnvVar {
public:
    EnvVar(const std::wstring& name, const std::wstring& value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// Ends every process whose image name is `image` (letter case ignored) and waits for each.
void end_processes(const std::wstring& image);

// The file's bytes.
std::string read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const std::string& bytes);

// Creates every folder of `path` through the long-path form of the system calls.
void make_folders_long(const fs::path& path);

}  // namespace brm::wintest
