#include "http/body_decoder.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace velmar {

ContentEncoding parse_content_encoding(std::string_view value) {
  using boost::algorithm::iequals;
  value = boost::algorithm::trim_copy(value);
  if (iequals(value, "gzip")) return ContentEncoding::gzip;
  if (iequals(value, "deflate")) return ContentEncoding::deflate;
  if (iequals(value, "br")) return ContentEncoding::br;
  if (iequals(value, "zstd")) return ContentEncoding::zstd;
  return ContentEncoding::identity;
}

namespace {

// zstd frames of the current format (RFC 8878) and skippable frames. The
// library also reads the formats of zstd's early versions, which no client
// sends and whose decoders were not built for untrusted input: one read the
// same body differently by how it was cut into pieces.
bool is_current_zstd_frame(std::string_view head) {
  const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])); };
  const std::uint32_t magic = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  return magic == ZSTD_MAGICNUMBER || (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

// A frame's magic number and header together are at most this long (RFC 8878).
constexpr std::size_t kZstdFrameHeadMax = 18;

}  // namespace

struct BodyDecoder::Impl {
  z_stream z{};
  bool z_ready = false;
  bool z_done = false;
  BrotliDecoderState* brotli = nullptr;
  bool brotli_done = false;
  ZSTD_DStream* zstd = nullptr;
  bool zstd_frame_open = false;
  std::string zstd_head;  // a frame's first bytes, held until its header is whole
  // The size the open frame's header declares, and what it has given so far.
  // The library checks the two only when the last block has bytes: a frame
  // whose last block is empty would pass short or long when read piecewise.
  unsigned long long zstd_declared = ZSTD_CONTENTSIZE_UNKNOWN;
  unsigned long long zstd_given = 0;

  ~Impl() {
    if (z_ready) inflateEnd(&z);
    if (brotli) BrotliDecoderDestroyInstance(brotli);
    if (zstd) ZSTD_freeDStream(zstd);
  }
};

BodyDecoder::BodyDecoder(ContentEncoding encoding, std::size_t limit)
    : impl_(std::make_unique<Impl>()), encoding_(encoding), limit_(limit) {
  switch (encoding) {
    case ContentEncoding::gzip:
    case ContentEncoding::deflate:
      // 16+: gzip wrapper only; plain window bits: the zlib wrapper.
      impl_->z_ready = inflateInit2(&impl_->z, encoding == ContentEncoding::gzip ? 16 + MAX_WBITS
                                                                               : MAX_WBITS) == Z_OK;
      break;
    case ContentEncoding::br:
      impl_->brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
      break;
    case ContentEncoding::zstd:
      impl_->zstd = ZSTD_createDStream();
      if (impl_->zstd) ZSTD_initDStream(impl_->zstd);
      break;
    case ContentEncoding::identity:
      break;
  }
}

BodyDecoder::~BodyDecoder() = default;

BodyDecoder::Status BodyDecoder::feed(std::string_view input, std::string& out) {
  constexpr std::size_t kChunk = 16 * 1024;
  // Room left under the limit, plus one byte so that crossing it is detected;
  // at the largest limit that byte would wrap the room round to none.
  auto room = [&] {
    const std::size_t left = limit_ - std::min(out.size(), limit_);
    return left == std::numeric_limits<std::size_t>::max() ? left : left + 1;
  };
  auto overflowed = [&] { return out.size() > limit_; };

  switch (encoding_) {
    case ContentEncoding::identity:
      if (input.size() > limit_ - std::min(out.size(), limit_)) return Status::overflow;
      out.append(input);
      return Status::ok;

    case ContentEncoding::gzip:
    case ContentEncoding::deflate: {
      auto& z = impl_->z;
      if (!impl_->z_ready) { error_ = "failed to initialise the decoder"; return Status::corrupt; }
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
      z.avail_in = static_cast<uInt>(input.size());
      while (z.avail_in > 0 && !impl_->z_done) {
        const std::size_t start = out.size();
        const std::size_t take = std::min(kChunk, room());
        out.resize(start + take);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
        z.avail_out = static_cast<uInt>(take);
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.resize(start + take - z.avail_out);
        if (overflowed()) return Status::overflow;
        if (rc == Z_STREAM_END) { impl_->z_done = true; break; }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
          error_ = z.msg ? z.msg : "invalid compressed data";
          return Status::corrupt;
        }
        if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
      }
      if (impl_->z_done && z.avail_in > 0) { error_ = "trailing data after the compressed stream"; return Status::corrupt; }
      return Status::ok;
    }

    case ContentEncoding::br: {
      if (!impl_->brotli) { error_ = "failed to initialise the decoder"; return Status::corrupt; }
      auto next_in = reinterpret_cast<const uint8_t*>(input.data());
      std::size_t avail_in = input.size();
      for (;;) {
        const std::size_t start = out.size();
        const std::size_t take = std::min(kChunk, room());
        out.resize(start + take);
        auto next_out = reinterpret_cast<uint8_t*>(out.data() + start);
        std::size_t avail_out = take;
        const auto rc = BrotliDecoderDecompressStream(impl_->brotli, &avail_in, &next_in, &avail_out,
                                                      &next_out, nullptr);
        out.resize(start + take - avail_out);
        if (overflowed()) return Status::overflow;
        if (rc == BROTLI_DECODER_RESULT_ERROR) {
          error_ = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(impl_->brotli));
          return Status::corrupt;
        }
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
          impl_->brotli_done = true;
          if (avail_in > 0) { error_ = "trailing data after the compressed stream"; return Status::corrupt; }
          return Status::ok;
        }
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return Status::ok;
      }
    }

    case ContentEncoding::zstd: {
      if (!impl_->zstd) { error_ = "failed to initialise the decoder"; return Status::corrupt; }
      std::string joined;
      if (!impl_->zstd_head.empty()) {
        joined = std::exchange(impl_->zstd_head, {}) + std::string(input);
        input = joined;
      }
      ZSTD_inBuffer in{input.data(), input.size(), 0};
      while (in.pos < in.size || impl_->zstd_frame_open) {
        if (!impl_->zstd_frame_open) {  // at the start of a frame
          const std::string_view head = input.substr(in.pos);
          if (head.size() < 4) {
            impl_->zstd_head.assign(head);
            break;
          }
          if (!is_current_zstd_frame(head)) { error_ = "unsupported zstd frame format"; return Status::corrupt; }
          const auto declared = ZSTD_getFrameContentSize(head.data(), head.size());
          if (declared == ZSTD_CONTENTSIZE_ERROR && head.size() < kZstdFrameHeadMax) {
            impl_->zstd_head.assign(head);  // the header is not whole yet
            break;
          }
          // A header that is bad even whole is for the library to refuse.
          impl_->zstd_declared = declared == ZSTD_CONTENTSIZE_ERROR ? ZSTD_CONTENTSIZE_UNKNOWN : declared;
          impl_->zstd_given = 0;
        }
        const std::size_t start = out.size();
        const std::size_t take = std::min(kChunk, room());
        out.resize(start + take);
        ZSTD_outBuffer o{out.data() + start, take, 0};
        const std::size_t rc = ZSTD_decompressStream(impl_->zstd, &o, &in);
        out.resize(start + o.pos);
        if (overflowed()) return Status::overflow;
        if (ZSTD_isError(rc)) { error_ = ZSTD_getErrorName(rc); return Status::corrupt; }
        impl_->zstd_given += o.pos;
        impl_->zstd_frame_open = rc != 0;
        if (!impl_->zstd_frame_open && impl_->zstd_declared != ZSTD_CONTENTSIZE_UNKNOWN &&
            impl_->zstd_given != impl_->zstd_declared) {
          error_ = ZSTD_getErrorString(ZSTD_error_corruption_detected);
          return Status::corrupt;
        }
        if (o.pos < take && in.pos == in.size) break;  // needs more input
      }
      return Status::ok;
    }
  }
  return Status::ok;
}

BodyDecoder::Status BodyDecoder::finish() {
  bool complete = true;
  switch (encoding_) {
    case ContentEncoding::identity: break;
    case ContentEncoding::gzip:
    case ContentEncoding::deflate: complete = impl_->z_done; break;
    case ContentEncoding::br: complete = impl_->brotli_done; break;
    case ContentEncoding::zstd: complete = !impl_->zstd_frame_open && impl_->zstd_head.empty(); break;
  }
  if (complete) return Status::ok;
  error_ = "unexpected end of the compressed stream";
  return Status::corrupt;
}

}  // namespace velmar
