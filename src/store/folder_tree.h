#pragma once
// Listing and making folder trees through the os layer, so that both work on Windows beyond
// 260 characters, where MinGW's std::filesystem can neither list a folder nor read a status.

#include <filesystem>
#include <string>
#include <vector>

namespace brm::local {

// A regular file found below a folder: its path, and its path below that folder in UTF-8
// with "/" between components.
struct FoundFile {
    std::filesystem::path path;
    std::string rel;
};

// Every regular file below the folder `dir`; links are neither followed nor listed. Folders
// are walked depth first, each in the system's order. Throws FsError ("No se pudo leer la
// carpeta") naming the folder that cannot be listed.
std::vector<FoundFile> list_files(const std::filesystem::path& dir);

// Creates the folder `dir` and every missing folder above it; one already there is no fault.
// Throws FsError ("No se pudo crear la carpeta") naming `dir`.
void make_folders(const std::filesystem::path& dir);

}  // namespace brm::local
