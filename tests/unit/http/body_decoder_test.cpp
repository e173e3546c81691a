#include "http/body_decoder.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <random>

namespace velmar {
namespace {

std::string zlib_compress(const std::string& in, bool gzip) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string brotli_compress(const std::string& in) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 64;
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

std::string zstd_compress(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

std::string compress(ContentEncoding e, const std::string& in) {
  switch (e) {
    case ContentEncoding::gzip: return zlib_compress(in, true);
    case ContentEncoding::deflate: return zlib_compress(in, false);
    case ContentEncoding::br: return brotli_compress(in);
    case ContentEncoding::zstd: return zstd_compress(in);
    case ContentEncoding::identity: return in;
  }
  return in;
}

// Feeds `data` in pieces of `piece` bytes, as a socket would deliver it.
BodyDecoder::Status decode(BodyDecoder& d, const std::string& data, std::size_t piece, std::string& out) {
  for (std::size_t i = 0; i < data.size(); i += piece) {
    auto st = d.feed(std::string_view(data).substr(i, piece), out);
    if (st != BodyDecoder::Status::ok) return st;
  }
  return d.finish();
}

class EveryEncoding : public testing::TestWithParam<ContentEncoding> {};

TEST_P(EveryEncoding, RoundTripsInAnyPieceSize) {
  std::mt19937 rng(7);
  std::string text;
  for (int i = 0; i < 300000; ++i) text += static_cast<char>('a' + rng() % 6);
  const std::string packed = compress(GetParam(), text);
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
    BodyDecoder d(GetParam(), 2'097'152);
    std::string out;
    ASSERT_EQ(decode(d, packed, piece, out), BodyDecoder::Status::ok) << d.error();
    EXPECT_EQ(out, text);
  }
}

TEST_P(EveryEncoding, ExactlyTheLimitPassesOneMoreByteOverflows) {
  const std::string at_limit(1000, 'x');
  {
    BodyDecoder d(GetParam(), 1000);
    std::string out;
    EXPECT_EQ(decode(d, compress(GetParam(), at_limit), 64, out), BodyDecoder::Status::ok);
    EXPECT_EQ(out.size(), 1000u);
  }
  {
    BodyDecoder d(GetParam(), 1000);
    std::string out;
    EXPECT_EQ(decode(d, compress(GetParam(), at_limit + "x"), 64, out), BodyDecoder::Status::overflow);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, EveryEncoding,
                         testing::Values(ContentEncoding::identity, ContentEncoding::gzip,
                                         ContentEncoding::deflate, ContentEncoding::br, ContentEncoding::zstd));

class CompressedEncoding : public testing::TestWithParam<ContentEncoding> {};

TEST_P(CompressedEncoding, ABombStopsAtTheLimitWithoutInflatingTheRest) {
  const std::string bomb = compress(GetParam(), std::string(64 * 1024 * 1024, '\0'));
  BodyDecoder d(GetParam(), 2'097'152);
  std::string out;
  EXPECT_EQ(decode(d, bomb, bomb.size(), out), BodyDecoder::Status::overflow);
  EXPECT_LE(out.size(), 2'097'152u + 16 * 1024);
}

TEST_P(CompressedEncoding, CorruptAndTruncatedStreamsAreErrors) {
  const std::string packed = compress(GetParam(), std::string(5000, 'q'));
  {
    BodyDecoder d(GetParam(), 2'097'152);
    std::string out;
    EXPECT_EQ(decode(d, packed.substr(0, packed.size() / 2), 100, out), BodyDecoder::Status::corrupt);
    EXPECT_FALSE(d.error().empty());
  }
  {
    BodyDecoder d(GetParam(), 2'097'152);
    std::string out;
    EXPECT_EQ(decode(d, "this is not compressed at all", 100, out), BodyDecoder::Status::corrupt);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, CompressedEncoding,
                         testing::Values(ContentEncoding::gzip, ContentEncoding::deflate, ContentEncoding::br,
                                         ContentEncoding::zstd));

TEST(ContentEncodingHeader, WholeValueTrimmedAndCaseInsensitive) {
  EXPECT_EQ(parse_content_encoding("gzip"), ContentEncoding::gzip);
  EXPECT_EQ(parse_content_encoding(" GZip "), ContentEncoding::gzip);
  EXPECT_EQ(parse_content_encoding("deflate"), ContentEncoding::deflate);
  EXPECT_EQ(parse_content_encoding("BR"), ContentEncoding::br);
  EXPECT_EQ(parse_content_encoding("zstd"), ContentEncoding::zstd);
  EXPECT_EQ(parse_content_encoding("identity"), ContentEncoding::identity);
  EXPECT_EQ(parse_content_encoding("gzip, br"), ContentEncoding::identity);
  EXPECT_EQ(parse_content_encoding("x-gzip"), ContentEncoding::identity);
}

}  // namespace
}  // namespace velmar
