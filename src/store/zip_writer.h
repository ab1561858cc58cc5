#pragma once
// Our ZIP writer: raw Deflate (deflate_block.h), the layout of zip_format.h, streaming with
// bounded memory. Each entry's data is cut into fixed blocks that are compressed on several
// cores and written back in order, so the archive's bytes do not depend on the number of
// threads. Every local header carries the ZIP64 sizes field, filled in once its data is
// compressed (by a seek back if the header had to go out first), so no data descriptors are
// needed.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/binary_file.h"
#include "store/work_pool.h"
#include "store/zip_format.h"

namespace brm::local {

class ZipWriter {
public:
    // Creates (or truncates) the archive at `path`; blocks are compressed on `threads` threads
    // (the cores this process may use by default; 1 compresses on the caller's thread).
    // Throws FsError.
    explicit ZipWriter(const std::filesystem::path& path, unsigned threads = usable_cores());
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts an entry named `name` (UTF-8, "/" as separator). The previous entry must be closed.
    // Throws FsError, or ArchiveError for a name longer than a ZIP field holds.
    void begin_entry(const std::string& name);
    // Adds `n` bytes to the open entry. Throws FsError.
    void write(const void* data, std::size_t n);
    // Closes the open entry; its data and header are completed as its blocks come back.
    // Throws FsError.
    void end_entry();
    // Writes what is still in flight, the central directory and the end record, closes the file
    // and returns its size. Throws FsError.
    std::uint64_t finish();

private:
    struct Piece;
    void submit_block(bool last);
    void push(std::unique_ptr<Piece> piece);
    void drain(bool all);
    std::optional<zip::EntryInfo> completed_entry(const Piece& header);
    static void add_block(zip::EntryInfo& e, const Piece& block);
    bool ready(const Piece& piece, bool wait);
    void put_header(Piece& header, const std::optional<zip::EntryInfo>& known);
    void put(Piece& piece);

    BinaryFile file_;
    std::vector<zip::EntryInfo> entries_;
    std::uint64_t pos_ = 0;  // where the next byte goes (the file is written sequentially)
    // The open entry, on the caller's side: its name, the input of the block being filled and
    // the 32 KiB before it.
    bool open_ = false;
    std::string name_;
    std::string block_;
    std::string dict_;
    bool entry_split_ = false;  // a block of the open entry went out before the one being filled
    // The entry being written out, on the file's side, and whether its header went out with
    // its CRC and sizes already in place.
    zip::EntryInfo out_entry_;
    bool header_complete_ = false;
    // Headers, blocks and entry ends in file order; blocks fill in on the pool. The deque is
    // declared before the pool so that the pool's threads are gone before it is destroyed.
    std::deque<std::unique_ptr<Piece>> pieces_;
    std::size_t blocks_queued_ = 0;  // the blocks among pieces_
    std::size_t block_limit_;
    std::size_t piece_limit_;
    std::mutex mutex_;  // guards each piece's `ready` and what a worker hands back with it
    std::condition_variable done_;
    WorkPool pool_;
};

}  // namespace brm::local
