// zlib's inflate against ISA-L's (the one unpacking uses) on one file's bytes, Deflate-6 raw
// streams as our archives hold them, CRC-32 included in both, best of three runs each.
//   inflate_bench <file>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "store/inflate_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned char> deflate6(const std::vector<unsigned char>& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(deflateBound(&z, in.size()));
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uLong with_zlib(const std::vector<unsigned char>& c, std::vector<unsigned char>& out) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = const_cast<unsigned char*>(c.data());
    z.avail_in = static_cast<uInt>(c.size());
    uLong crc = crc32(0, Z_NULL, 0);
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        crc = crc32(crc, out.data(), static_cast<uInt>(out.size() - z.avail_out));
    }
    inflateEnd(&z);
    return crc;
}

// The stream keeps the CRC-32 of its output itself, as unpacking reads it.
uLong with_isal(const std::vector<unsigned char>& c, std::vector<unsigned char>& out) {
    brm::local::InflateStream s;
    s.feed(c.data(), c.size());
    while (!s.ended()) {
        if (s.inflate(out.data(), out.size()) < 0)
            return 0;
    }
    return s.crc();
}

template <class F>
double best_seconds(F f) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s <archivo>\n", argv[0]);
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<unsigned char> in((std::istreambuf_iterator<char>(f)), {});
    std::vector<unsigned char> c = deflate6(in);
    std::vector<unsigned char> out(1 << 20);
    uLong expect = crc32(crc32(0, Z_NULL, 0), in.data(), static_cast<uInt>(in.size()));
    uLong a = 0, b = 0;
    double tz = best_seconds([&] { a = with_zlib(c, out); });
    double ti = best_seconds([&] { b = with_isal(c, out); });
    if (a != expect || b != expect) {
        std::fprintf(stderr, "CRC distinto\n");
        return 1;
    }
    double mb = static_cast<double>(in.size()) / 1e6;
    std::printf("inflado de %.1f MB: zlib %.1f MB/s | ISA-L %.1f MB/s | ISA-L/zlib %.2fx\n", mb,
                mb / tz, mb / ti, tz / ti);
    return 0;
}
