// download_to_file: each piece is hashed in the thread that received it, while it is still in
// the cache, and written by a thread of its own while libcurl receives the next piece. At most
// SLOTS pieces of MAX_PIECE bytes are in memory at any time. On one core the receiving thread
// writes as well: another thread would only compete with it and with the server (on two, the
// benchmark showed the writer thread still pays).

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/cores.h"
#include "core/sha256.h"
#include "server/http.h"

namespace brm::http {

namespace {

constexpr std::size_t SLOTS = 8;

class FileSink : public BodySink {
public:
    explicit FileSink(std::filesystem::path dest, Resume resume = {})
        : dest_(std::move(dest)), resume_(resume) {
        for (std::size_t i = 1; i < SLOTS; ++i)
            free_.push_back(i);
        slots_[0].data.reserve(MAX_PIECE);
    }

    ~FileSink() override { stop(); }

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
        sha_.update(piece);
        if (!writer_.joinable()) {
            write_out(piece);
            return;
        }
        while (!piece.empty()) {
            std::string& buf = slots_[current_].data;
            std::size_t take = std::min(piece.size(), MAX_PIECE - buf.size());
            buf.append(piece.data(), take);
            piece.remove_prefix(take);
            if (buf.size() == MAX_PIECE)
                submit();
        }
    }

    // Creates or continues the file and starts the writer. Idempotent.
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
        if (usable_cores() > 1)
            writer_ = std::thread(
                [this] { drain(write_queue_, [this](const std::string& d) { write_out(d); }); });
    }

    // Hands on what is buffered, waits for the writer and closes the file. Rethrows a
    // worker's error when `check`; otherwise (the transfer failed already) keeps quiet.
    void finish(bool check) {
        if (out_.is_open() && !slots_[current_].data.empty())
            submit(false);
        stop();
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
    struct Slot {
        std::string data;
        int pending = 0;  // 1 while the writer has it
    };

    // Queues the current slot for the writer and takes a free one, waiting for it.
    void submit(bool take_next = true) {
        std::unique_lock lock(mutex_);
        slots_[current_].pending = 1;
        write_queue_.push_back(current_);
        changed_.notify_all();
        if (!take_next)
            return;
        changed_.wait(lock, [this] { return !free_.empty(); });
        current_ = free_.front();
        free_.pop_front();
        slots_[current_].data.clear();
        slots_[current_].data.reserve(MAX_PIECE);
        if (error_)
            std::rethrow_exception(error_);  // stops the transfer
    }

    template <typename Work>
    void drain(std::deque<std::size_t>& queue, Work work) {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !queue.empty() || stopping_; });
            if (queue.empty())
                return;
            std::size_t i = queue.front();
            queue.pop_front();
            bool skip = error_ != nullptr;
            lock.unlock();
            if (!skip) {
                try {
                    work(slots_[i].data);
                } catch (...) {
                    std::lock_guard guard(mutex_);
                    if (!error_)
                        error_ = std::current_exception();
                }
            }
            lock.lock();
            if (--slots_[i].pending == 0)
                free_.push_back(i);
            changed_.notify_all();
        }
    }

    // The bytes kept from before, read again before the first new one: the digest is always
    // over the whole file.
    void hash_kept() {
        if (hash_file_start(sha_, dest_, resume_.offset) != resume_.offset)
            throw fs_failure("No se pudo leer");
    }

    void write_out(std::string_view data) {
        out_.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out_)
            throw fs_failure("No se pudo escribir");
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (writer_.joinable())
            writer_.join();
    }

    brm::FsError fs_failure(const std::string& action) const {
        std::error_code ec(errno ? errno : EIO, std::generic_category());
        return brm::fs_error(action, dest_, ec);
    }

    std::filesystem::path dest_;
    Resume resume_;
    bool append_ = false;  // continuing the kept bytes (a matching 206 came)
    std::fstream out_;     // written by the writer thread only, once open
    Sha256 sha_;         // fed by the receiving thread only
    bool created_ = false;

    std::array<Slot, SLOTS> slots_;
    std::size_t current_ = 0;  // the slot being filled, owned by the receiving thread
    std::deque<std::size_t> free_, write_queue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::thread writer_;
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
                          const std::filesystem::path& dest) {
    FileSink sink(dest);
    return run(session, request, sink);
}

Download download_to_file(Session& session, Request request, const std::filesystem::path& dest,
                          Resume resume) {
    if (resume.offset == 0 || resume.offset >= resume.total)
        return download_to_file(session, request, dest);
    request.headers.emplace_back("Range", "bytes=" + std::to_string(resume.offset) + "-");
    FileSink sink(dest, resume);
    return run(session, request, sink);
}

}  // namespace brm::http
