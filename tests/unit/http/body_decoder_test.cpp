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

// zstd bodies are frames of the current format, and skippable frames, cut
// anywhere, even inside a frame's magic number.
TEST(ZstdFrames, SeveralFramesAndASkippableOneInAnyPieceSize) {
  const std::string skippable("\x50\x2a\x4d\x18\x03\x00\x00\x00" "abc", 11);
  const std::string body = zstd_compress("first,") + skippable + zstd_compress("second");
  for (std::size_t piece = 1; piece <= 5; ++piece) {
    BodyDecoder d(ContentEncoding::zstd, 2'097'152);
    std::string out;
    ASSERT_EQ(decode(d, body, piece, out), BodyDecoder::Status::ok) << "pieces of " << piece << ": " << d.error();
    EXPECT_EQ(out, "first,second");
  }
  BodyDecoder d(ContentEncoding::zstd, 2'097'152);
  std::string out;
  EXPECT_EQ(decode(d, body.substr(0, body.size() - zstd_compress("second").size() + 2), 1, out),
            BodyDecoder::Status::corrupt)
      << "a body that ends inside a frame's magic number is cut short";
}

// A frame's header may say how many bytes it holds. The library compares that
// with what the blocks gave only when the last block has bytes of its own, so
// a frame ending in an empty block was taken whole when it came in pieces
// (found by the body decoder fuzz target) and refused when it came at once.
TEST(ZstdFrames, AFrameMustGiveTheSizeItsHeaderSaysHoweverTheBodyIsCut) {
  // Magic number, one-byte size in a single-segment header, then blocks.
  const auto frame = [](char declared, std::string blocks) {
    return std::string("\x28\xb5\x2f\xfd\x20", 5) + declared + blocks;
  };
  const std::string raw_hello = std::string("\x28\x00\x00", 3) + "hello";  // a raw block of 5, not the last
  const std::string empty_last("\x01\x00\x00", 3);
  const struct {
    const char* name;
    std::string body;
    bool whole;
  } cases[] = {
      {"says 3, gives none", frame(3, empty_last), false},
      {"says 2, gives 5", frame(2, raw_hello + empty_last), false},
      {"says 5, gives 5", frame(5, raw_hello + empty_last), true},
      {"a good empty frame, then one that says 3 and gives none", zstd_compress("") + frame(3, empty_last), false},
  };
  for (const auto& c : cases) {
    for (const std::size_t limit : {std::size_t{1}, std::size_t{2'097'152}}) {
      for (const std::size_t piece : {c.body.size(), std::size_t{4}, std::size_t{1}}) {
        BodyDecoder d(ContentEncoding::zstd, limit);
        std::string out;
        const auto status = decode(d, c.body, piece, out);
        const auto expected = !c.whole ? BodyDecoder::Status::corrupt
                              : limit < 5 ? BodyDecoder::Status::overflow
                                          : BodyDecoder::Status::ok;
        EXPECT_EQ(status, expected) << c.name << ", limit " << limit << ", pieces of " << piece;
        if (status == BodyDecoder::Status::ok) EXPECT_EQ(out, "hello");
      }
    }
  }
}

// The library also reads the formats of zstd's early versions (before 0.8),
// which no client sends. Their decoders are not built for untrusted input:
// found by the body decoder fuzz target, a 100-byte body in the 0.7 format
// decoded to more than 16 MiB when it arrived in one piece and was refused at
// once when it arrived a byte at a time.
TEST(ZstdFrames, EarlyFormatsAreRefusedHoweverTheBodyIsCut) {
  for (const char* magic : {"\x27\xb5\x2f\xfd", "\x26\xb5\x2f\xfd", "\x22\xb5\x2f\xfd", "\x1e\xb5\x2f\xfd"}) {
    const std::string body = std::string(magic, 4) + std::string(100, '\x10');
    for (const std::size_t piece : {body.size(), std::size_t{7}, std::size_t{1}}) {
      BodyDecoder d(ContentEncoding::zstd, 2'097'152);
      std::string out;
      EXPECT_EQ(decode(d, body, piece, out), BodyDecoder::Status::corrupt) << "pieces of " << piece;
      EXPECT_TRUE(out.empty());
    }
    BodyDecoder d(ContentEncoding::zstd, 2'097'152);
    std::string out;
    EXPECT_EQ(decode(d, zstd_compress("first") + body, 1 << 20, out), BodyDecoder::Status::corrupt)
        << "a later frame is checked too";
  }
}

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
