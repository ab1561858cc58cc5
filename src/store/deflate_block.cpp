#include "store/deflate_block.h"

#include <zlib.h>

#include <new>

#include "core/errors.h"

namespace brm::local {

std::string deflate_block(std::string_view in, std::string_view dict, int level, bool last) {
    // A fresh stream for every block: zlib's window keeps bytes of an earlier input that can
    // decide between equal matches near the end of the data, and a reused stream would make the
    // output depend on which block a thread compressed before.
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end{z};
    if (!dict.empty()) {
        dict = dict.substr(dict.size() > DEFLATE_WINDOW ? dict.size() - DEFLATE_WINDOW : 0);
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()),
                             static_cast<uInt>(dict.size()));
    }
    // Room for the worst case plus the sync flush's empty stored block.
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    int rc = Z_OK;
    do {
        if (z.total_out == out.size())
            out.resize(out.size() * 2);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR)
            throw ProgrammingError("deflate_block: estado de zlib no válido.");
        // A sync flush is complete when deflate leaves output space unused.
    } while (last ? rc != Z_STREAM_END : z.avail_out == 0);
    out.resize(z.total_out);
    return out;
}

}  // namespace brm::local
