#pragma once
// Walking and making folder trees through the os layer, so that both work on Windows beyond
// 260 characters, where MinGW's std::filesystem can neither list a folder nor read a status.

#include <filesystem>
#include <functional>
#include <string>

namespace brm::local {

// Calls `visit(path, rel)` for every regular file below the folder `dir`, `rel` being its
// path below `dir` in UTF-8 with "/" between components; links are neither followed nor
// visited. Folders are walked depth first, each in the system's order. Throws FsError ("No se
// pudo leer la carpeta") naming the folder that cannot be listed; what `visit` throws goes on.
void walk_files(const std::filesystem::path& dir,
                const std::function<void(const std::filesystem::path&, const std::string&)>& visit);

// Creates the folder `dir` and every missing folder above it; one already there is no fault.
// Throws FsError ("No se pudo crear la carpeta") naming `dir`.
void make_folders(const std::filesystem::path& dir);

}  // namespace brm::local
