// The request body decoder, every encoding, with a limit picked by the
// input. Two modes: the input's bytes are the encoded body (anything a client
// might send), or the input's bytes are a payload that is encoded here first
// and must come back exactly. In both, the decoder never hands back more
// than its limit, how the body is cut into pieces never changes the outcome,
// and a refused stream says why.
#include "http/body_decoder.h"

#include "check.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmar::BodyDecoder;
using velmar::ContentEncoding;
using velmar::fuzz::shown;
using Status = BodyDecoder::Status;

constexpr ContentEncoding kEncodings[] = {ContentEncoding::identity, ContentEncoding::gzip,
                                          ContentEncoding::deflate, ContentEncoding::br, ContentEncoding::zstd};
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// Reads the input front to back; missing bytes read as zero.
struct Input {
  std::string_view rest;
  std::uint8_t byte() {
    if (rest.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    return b;
  }
  std::uint64_t number(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | byte();
    return v;
  }
};

struct Outcome {
  Status status = Status::ok;  ///< the first status that was not ok, or finish()'s
  std::string out;
  bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
  const char* names[] = {"ok", "overflow", "corrupt"};
  return std::string(names[static_cast<int>(o.status)]) + " with " + std::to_string(o.out.size()) + " bytes";
}

// Feeds `body` in the given piece sizes (the last piece takes what is left),
// checking the limit after every piece.
Outcome decode(ContentEncoding encoding, std::size_t limit, std::string_view body,
               const std::vector<std::size_t>& pieces) {
  BodyDecoder decoder(encoding, limit);
  Outcome o;
  std::size_t k = 0;
  while (!body.empty() || k == 0) {
    const std::size_t n = k < pieces.size() ? std::min(pieces[k], body.size()) : body.size();
    ++k;
    o.status = decoder.feed(body.substr(0, n), o.out);
    body.remove_prefix(n);
    if (o.status == Status::ok) {
      FUZZ_CHECK(o.out.size() <= limit, "ok past the limit " + std::to_string(limit) + ": " + describe(o));
      continue;
    }
    // Crossing the limit is noticed on the first byte past it.
    if (o.status == Status::overflow) FUZZ_CHECK(o.out.size() <= limit || o.out.size() - limit == 1, describe(o));
    if (o.status == Status::corrupt) FUZZ_CHECK(!decoder.error().empty(), "corrupt without a reason");
    return o;
  }
  o.status = decoder.finish();
  if (o.status == Status::corrupt) FUZZ_CHECK(!decoder.error().empty(), "truncated without a reason");
  FUZZ_CHECK(o.status != Status::overflow, "finish() cannot overflow");
  return o;
}

std::string zlib_encode(std::string_view in, bool gzip, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END, "zlib encoder");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string encode(ContentEncoding encoding, std::string_view in, std::uint8_t level) {
  switch (encoding) {
    case ContentEncoding::identity: return std::string(in);
    case ContentEncoding::gzip: return zlib_encode(in, true, level % 10);
    case ContentEncoding::deflate: return zlib_encode(in, false, level % 10);
    case ContentEncoding::br: {
      // The two slowest qualities only now and then, to keep runs fast.
      const int quality = level < 250 ? level % 10 : 10 + level % 2;
      std::size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 64;
      std::string out(size, '\0');
      FUZZ_CHECK(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                       reinterpret_cast<const uint8_t*>(in.data()), &size,
                                       reinterpret_cast<uint8_t*>(out.data())),
                 "brotli encoder");
      out.resize(size);
      return out;
    }
    case ContentEncoding::zstd: {
      std::string out(ZSTD_compressBound(in.size()), '\0');
      const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 1 + level % 19);
      FUZZ_CHECK(!ZSTD_isError(n), "zstd encoder");
      out.resize(n);
      return out;
    }
  }
  return std::string(in);
}

std::size_t pick_limit(Input& in, std::size_t payload) {
  switch (in.byte() % 8) {
    case 0: return in.byte();
    case 1: return static_cast<std::size_t>(in.number(2));
    case 2: return static_cast<std::size_t>(in.number(3)) % (8u << 20);  // up to 8 MiB
    case 3: return 2'097'152;                                            // the JSON body limit
    case 4: return payload - std::min<std::size_t>(payload, in.byte() % 3);
    case 5: return payload + in.byte() % 3;
    case 6: return kMax - in.byte() % 2;
    default: return static_cast<std::size_t>(in.number(8));
  }
}

std::vector<std::size_t> pick_pieces(Input& in) {
  std::vector<std::size_t> pieces;
  const std::uint8_t how = in.byte();
  if (how % 4 == 0) return pieces;  // one piece
  std::uint32_t state = in.byte() * 2654435761u + how;
  for (int i = 0; i < 64; ++i) {
    state = state * 1664525u + 1013904223u;
    switch (how % 4) {
      case 1: pieces.push_back(1 + how / 4 % 8); break;            // even small pieces
      case 2: pieces.push_back((state >> 16) % 40); break;         // uneven, some empty
      default: pieces.push_back(state >> 16 & 1 ? 1 : 4096); break;
    }
  }
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{std::string_view(reinterpret_cast<const char*>(data), size)};
  const std::uint8_t head = in.byte();
  const ContentEncoding encoding = kEncodings[head % 5];
  const bool round_trip = (head >> 3) & 1;

  if (round_trip) {
    const std::uint8_t level = in.byte();
    const std::size_t limit = pick_limit(in, in.rest.size());
    const std::vector<std::size_t> pieces = pick_pieces(in);
    const std::string_view payload = in.rest;
    const std::string body = encode(encoding, payload, level);
    const Outcome o = decode(encoding, limit, body, pieces);
    if (payload.size() <= limit) {
      FUZZ_CHECK(o.status == Status::ok && o.out == payload,
                 "round trip under the limit " + std::to_string(limit) + ": " + describe(o) + " of " +
                     std::to_string(payload.size()));
    } else {
      FUZZ_CHECK(o.status == Status::overflow, "round trip over the limit " + std::to_string(limit) + ": " + describe(o));
    }
    return 0;
  }

  // Limits past what 8 MiB of output needs would only measure memory.
  std::size_t limit = pick_limit(in, 4096);
  if (limit > (8u << 20)) limit = 2'097'152;
  const std::vector<std::size_t> pieces = pick_pieces(in);
  const std::string_view body = in.rest;
  const Outcome cut = decode(encoding, limit, body, pieces);
  const Outcome whole = decode(encoding, limit, body, {});
  const std::string detail = "pieces " + describe(cut) + ", whole " + describe(whole) + ": " + shown(body.substr(0, 64));
  FUZZ_CHECK((cut.status == Status::ok) == (whole.status == Status::ok), detail);
  if (cut.status == Status::ok) FUZZ_CHECK(cut.out == whole.out, "same status, other bytes");
  // A stream that is both corrupt and too large may be refused for either,
  // depending on how much output the decoder flushes before it meets the bad
  // bytes. But too large must be true: fed one byte at a time, when decoders
  // flush the most, the stream decodes past the limit.
  if (cut.status == Status::overflow || whole.status == Status::overflow) {
    const Outcome bytewise = decode(encoding, limit, body, std::vector<std::size_t>(body.size(), 1));
    FUZZ_CHECK(bytewise.status == Status::overflow, detail + "; byte by byte " + describe(bytewise));
  }
  if (encoding == ContentEncoding::identity && body.size() <= limit) FUZZ_CHECK(cut.status == Status::ok && cut.out == body, describe(cut));
  return 0;
}
