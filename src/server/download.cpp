// download_to_file: the body goes through a ring of small pieces (core/piece_ring.h), so a piece
// is still in the cache when it is hashed and written. How the work is split follows the cores
// this process may use, since the server usually shares them:
//   one core: the receiving thread hashes and writes; another thread would only take turns with
//     it and with the server;
//   two: the receiving thread hashes each piece as it arrives, a writer thread writes it (one
//     thread, or a hasher as well, measured no faster there);
//   three or more: the receiving thread only copies, one thread hashes and one writes, so that
//     the hashing (the slowest step, and a single thread's by nature) never waits for the wire.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/cores.h"
#include "core/piece_ring.h"
#include "core/sha256.h"
#include "server/http.h"

namespace brm::http {

namespace {

// Small enough that a piece is still in the cache when the next thread takes it, enough of them
// that the threads rarely wait for each other.
constexpr std::size_t PIECE = 256 * 1024;
constexpr std::size_t PIECES = 16;

Workers workers_for_cores() {
    const unsigned cores = usable_cores();
    return cores >= 3 ? Workers::WriterAndHasher : cores == 2 ? Workers::Writer : Workers::None;
}

class FileSink : public BodySink {
public:
    FileSink(std::filesystem::path dest, Resume resume, Workers workers)
        : dest_(std::move(dest)),
          resume_(resume),
          workers_(workers == Workers::Auto ? workers_for_cores() : workers) {}

    ~FileSink() override { end_workers(); }

    // A resumed request: a 206 for exactly the rest continues the file, any other success
    // answer replaces it.
    void begin(long status, const Fields& headers) override {
        if (resume_.offset == 0 || out_.is_open())
            return;
        if (status != 206) {
            append_ = false;
            return;
        }
        const std::string range = header_of(headers, "Content-Range").value_or("");
        if (!range_matches(range, resume_.offset, resume_.total - 1, resume_.total))
            throw RangeMismatch("el servidor mandó otro tramo del archivo (" + range + ")");
        append_ = true;
    }

    void write(std::string_view piece) override {
        open();
        if (!hashes_apart())
            sha_.update(piece);  // just received, still in the cache
        if (!ring_) {
            write_out(piece.data(), piece.size());
            return;
        }
        while (!piece.empty()) {
            const std::size_t take = std::min(piece.size(), PIECE - fill_);
            std::memcpy(ring_->piece(current_) + fill_, piece.data(), take);
            fill_ += take;
            piece.remove_prefix(take);
            if (fill_ == PIECE)
                submit();
        }
    }

    // Creates or continues the file and starts the workers. Idempotent.
    void open() {
        if (out_.is_open())
            return;
        errno = 0;
        if (append_) {
            std::error_code ec;
            std::filesystem::resize_file(dest_, resume_.offset, ec);
            brm::throw_if(ec, "No se pudo escribir", dest_);
            out_.open(dest_, std::ios::binary | std::ios::in | std::ios::out);
            out_.seekp(static_cast<std::streamoff>(resume_.offset));
        } else {
            out_.open(dest_, std::ios::binary | std::ios::out | std::ios::trunc);
        }
        if (!out_)
            throw fs_failure("No se pudo crear");
        created_ = true;
        if (append_)
            hash_kept();
        if (workers_ != Workers::None)
            start_workers();
    }

    // Hands on what is buffered, waits for the workers and closes the file. Rethrows a
    // worker's error when `check`; otherwise (the transfer failed already) keeps quiet.
    void finish(bool check) {
        end_workers();
        if (out_.is_open())
            out_.close();
        if (check && error_)
            std::rethrow_exception(error_);
        if (check && out_.fail())
            throw fs_failure("No se pudo escribir");
    }

    bool created() const { return created_; }
    std::string hex() { return sha_.hex(); }

private:
    enum Consumer : std::size_t { WRITER, HASHER };

    bool hashes_apart() const { return workers_ == Workers::WriterAndHasher; }

    void start_workers() {
        ring_.emplace(PIECE, PIECES, hashes_apart() ? 2 : 1);
        writer_ = std::thread([this] {
            consume(WRITER, [this](const unsigned char* p, std::size_t n) { write_out(p, n); });
        });
        if (hashes_apart()) {
            hasher_ = std::thread([this] {
                consume(HASHER,
                        [this](const unsigned char* p, std::size_t n) { sha_.update(p, n); });
            });
        }
    }

    // Hands on the piece being filled and takes the next one once it is free.
    void submit() {
        ring_->filled(current_++, fill_);
        fill_ = 0;
        if (!ring_->wait_free(current_))
            std::rethrow_exception(failure());  // a worker failed: stops the transfer
    }

    // Takes the pieces in order until the end; the first error stops the ring.
    template <typename Work>
    void consume(Consumer c, Work work) {
        try {
            for (std::size_t i = 0;; ++i) {
                const std::size_t n = ring_->wait_filled(c, i);
                if (n == 0)
                    return;
                work(ring_->piece(i), n);
                ring_->done(c, i);
            }
        } catch (...) {
            {
                std::lock_guard lock(error_mutex_);
                if (!error_)
                    error_ = std::current_exception();
            }
            ring_->stop();
        }
    }

    std::exception_ptr failure() {
        std::lock_guard lock(error_mutex_);
        return error_;
    }

    // The rest of the body and the end go to the workers, which then finish. Idempotent.
    void end_workers() {
        if (!writer_.joinable())
            return;
        if (fill_ > 0)
            ring_->filled(current_++, fill_);
        fill_ = 0;
        // The end marker takes a slot too: it waits until no consumer still needs that slot.
        if (ring_->wait_free(current_))
            ring_->filled(current_, 0);
        writer_.join();
        if (hasher_.joinable())
            hasher_.join();
    }

    // The bytes kept from before, read again before the first new one: the digest is always
    // over the whole file.
    void hash_kept() {
        if (hash_file_start(sha_, dest_, resume_.offset) != resume_.offset)
            throw fs_failure("No se pudo leer");
    }

    void write_out(const void* data, std::size_t n) {
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
        if (!out_)
            throw fs_failure("No se pudo escribir");
    }

    brm::FsError fs_failure(const std::string& action) const {
        std::error_code ec(errno ? errno : EIO, std::generic_category());
        return brm::fs_error(action, dest_, ec);
    }

    std::filesystem::path dest_;
    Resume resume_;
    const Workers workers_;
    bool append_ = false;  // continuing the kept bytes (a matching 206 came)
    std::fstream out_;     // written by the writer thread only, once it runs
    Sha256 sha_;           // fed by the hashing thread only, once it runs
    bool created_ = false;

    std::optional<PieceRing> ring_;  // only while workers run
    std::size_t current_ = 0;        // the piece being filled, by the receiving thread
    std::size_t fill_ = 0;           // bytes in it
    std::mutex error_mutex_;
    std::exception_ptr error_;  // the first worker error
    std::thread writer_, hasher_;
};

}  // namespace

bool range_matches(std::string_view content_range, std::uint64_t first, std::uint64_t last,
                   std::uint64_t total) {
    return content_range == "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                std::to_string(total);
}

std::uint64_t hash_file_start(Sha256& sha, const std::filesystem::path& path, std::uint64_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, MAX_PIECE)), '\0');
    std::uint64_t fed = 0;
    while (fed < bytes && in) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes - fed, MAX_PIECE));
        in.read(chunk.data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(in.gcount());
        sha.update(std::string_view(chunk.data(), got));
        fed += got;
    }
    if (in.bad())
        throw fs_error("No se pudo leer", path,
                       std::error_code(errno ? errno : EIO, std::generic_category()));
    return fed;
}

namespace {

Download run(Session& session, const Request& request, FileSink& sink) {
    Download result;
    try {
        result.response = session.perform(request, &sink);
    } catch (...) {
        sink.finish(false);  // what arrived is written and stays for the caller to remove
        throw;
    }
    if (result.response.status >= 400)
        return result;
    sink.open();  // an empty success body still gives its (empty) file
    sink.finish(true);
    result.file_created = sink.created();
    result.sha256 = sink.hex();
    return result;
}

}  // namespace

Download download_to_file(Session& session, const Request& request,
                          const std::filesystem::path& dest, Workers workers) {
    FileSink sink(dest, {}, workers);
    return run(session, request, sink);
}

Download download_to_file(Session& session, Request request, const std::filesystem::path& dest,
                          Resume resume, Workers workers) {
    if (resume.offset == 0 || resume.offset >= resume.total)
        return download_to_file(session, request, dest, workers);
    request.headers.emplace_back("Range", "bytes=" + std::to_string(resume.offset) + "-");
    FileSink sink(dest, resume, workers);
    return run(session, request, sink);
}

}  // namespace brm::http
