#include "http/body_decoder.h"

#include "support/compress.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace velmar {
namespace {

using namespace testing_support;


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

// The largest limit must still leave room to decode: "one byte past the
// limit" cannot wrap around to no room at all.
TEST_P(EveryEncoding, TheLargestLimitDecodesLikeAnyOther) {
  const std::string text = "{\"video_url\":\"https://example.invalid/v\"}";
  for (const std::size_t limit : {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max() - 1}) {
    BodyDecoder d(GetParam(), limit);
    std::string out;
    ASSERT_EQ(decode(d, compress(GetParam(), text), 5, out), BodyDecoder::Status::ok) << d.error();
    EXPECT_EQ(out, text);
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
