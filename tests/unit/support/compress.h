/*
 * Compresses a string with the encoding a ContentEncoding names, producing bodies that decoder
 * tests can use. gzip and deflate share zlib, and the window-bits argument chooses the wrapper.
 * brotli and zstd use their one-call APIs, and identity returns the input unchanged.
 */
#pragma once
// Request bodies compressed the way clients send them, for tests.
#include "http/body_decoder.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <string>

namespace velmar::testing_support {

inline std::string zlib_compress(const std::string& in, bool gzip) {
  z_stream z{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip wrapper, and plain MAX_WBITS gives the zlib
  // wrapper. Level 9 and memLevel 8 are used.
  deflateInit2(&z, 9, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Sized from deflateBound plus slack so a single Z_FINISH call can write the whole stream.
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // total_out is the number of bytes actually written, so the unused tail is trimmed.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string brotli_compress(const std::string& in) {
  // size first tells BrotliEncoderCompress the buffer's capacity, and the call then replaces it
  // with the compressed length.
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 64;
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

inline std::string zstd_compress(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  // Level 3, and the buffer is cut to the length ZSTD_compress returns.
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

inline std::string compress(ContentEncoding e, const std::string& in) {
  switch (e) {
    case ContentEncoding::gzip: return zlib_compress(in, true);
    case ContentEncoding::deflate: return zlib_compress(in, false);
    case ContentEncoding::br: return brotli_compress(in);
    case ContentEncoding::zstd: return zstd_compress(in);
    case ContentEncoding::identity: return in;
  }
  // Reached only for a value outside the listed enumerators.
  return in;
}

}  // namespace velmar::testing_support
