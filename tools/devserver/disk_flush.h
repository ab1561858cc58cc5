#pragma once
// Putting what the server stored on the disk before it is named in the index, so that a server
// killed at any point keeps an index whose every version is whole (disk_flush_{posix,windows}).

#include <filesystem>

namespace brm::devserver {

// Flushes the file's data to the disk. Throws FsError ("No se pudo guardar") naming the path.
void flush_file_to_disk(const std::filesystem::path& path);

// Makes the names a folder holds durable (a rename into it, say). Throws FsError ("No se pudo
// guardar") naming the folder.
void flush_folder_to_disk(const std::filesystem::path& path);

}  // namespace brm::devserver
