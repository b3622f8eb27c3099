#include "internal/simplayer/formats.h"

#include <gtest/gtest.h>

#include <cstring>

namespace nadro::simplayer {
namespace {

// A body served in reads of at most `step` bytes, so that fields straddle
// the reader's refills.
ByteReader bodyOf(std::string data, size_t step = 7) {
  auto s = std::make_shared<std::string>(std::move(data));
  auto pos = std::make_shared<size_t>(0);
  return [s, pos, step](char* buf, size_t len) -> base::Result<size_t> {
    size_t n = std::min({len, step, s->size() - *pos});
    std::memcpy(buf, s->data() + *pos, n);
    *pos += n;
    return n;
  };
}

std::string chunkHead(uint32_t length, uint8_t type) {
  return std::string{char(length >> 24), char(length >> 16), char(length >> 8), char(length), char(type)};
}

struct Seen {
  int type;
  std::string payload;
  bool operator==(const Seen&) const = default;
};

TEST(ReadChunks, Table) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<Seen> want;
    std::string err;
  } cases[] = {
      {"length 1 gives an empty payload", chunkHead(1, 9), {{9, ""}}, "EOF"},
      {"two chunks then a clean end", chunkHead(4, 2) + "abc" + chunkHead(2, 3) + "z", {{2, "abc"}, {3, "z"}}, "EOF"},
      {"empty body", "", {}, "EOF"},
      {"cut header", chunkHead(4, 2) + "abc" + std::string("\0\0\0", 3), {{2, "abc"}}, "unexpected EOF"},
      {"cut payload", chunkHead(4, 2) + "ab", {}, "unexpected EOF"},
      {"length 0", chunkHead(0, 2), {}, "simplayer: chunk of 0 bytes"},
      {"length over 64 MiB", chunkHead(67108865, 2), {}, "simplayer: chunk of 67108865 bytes"},
      {"largest length", chunkHead(0xFFFFFFFF, 2), {}, "simplayer: chunk of 4294967295 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<Seen> seen;
    base::Error err = readChunks(bodyOf(c.body), [&](uint8_t t, std::span<const uint8_t> p) {
      seen.push_back({t, std::string(p.begin(), p.end())});
      return base::Error();
    });
    EXPECT_EQ(seen, c.want) << c.name;
    EXPECT_EQ(err.Message(), c.err) << c.name;
  }
}

TEST(ReadChunks, EndKindsAreTheSentinels) {
  auto run = [](std::string body) {
    return readChunks(bodyOf(std::move(body)), [](uint8_t, std::span<const uint8_t>) { return base::Error(); });
  };
  EXPECT_EQ(run(chunkHead(1, 1)), ErrEOF());
  EXPECT_EQ(run(chunkHead(1, 1) + std::string("\0\0\0", 3)), ErrUnexpectedEOF());
}

TEST(ReadChunks, LargestChunkIsRead) {
  // The header, then kMaxChunk - 1 payload bytes made as they are read.
  const std::string head = chunkHead(kMaxChunk, 3);
  size_t pos = 0;
  const size_t total = head.size() + kMaxChunk - 1;
  ByteReader body = [&](char* buf, size_t len) -> base::Result<size_t> {
    size_t n = std::min(len, total - pos);
    size_t h = pos < head.size() ? std::min(n, head.size() - pos) : 0;
    std::memcpy(buf, head.data() + pos, h);
    std::memset(buf + h, 'q', n - h);
    pos += n;
    return n;
  };
  size_t got = 0;
  base::Error err = readChunks(body, [&](uint8_t, std::span<const uint8_t> p) {
    got = p.size();
    EXPECT_EQ(p.back(), 'q');
    return base::Error();
  });
  EXPECT_EQ(got, kMaxChunk - 1);
  EXPECT_EQ(err, ErrEOF());
}

TEST(ReadChunks, HandlerErrorEndsTheStream) {
  const base::Error stop = base::Error::New("stop");
  int calls = 0;
  base::Error err = readChunks(bodyOf(chunkHead(1, 1) + chunkHead(1, 1)), [&](uint8_t, std::span<const uint8_t>) {
    calls++;
    return stop;
  });
  EXPECT_EQ(err, stop);
  EXPECT_EQ(calls, 1);
}

TEST(ReadChunks, ReaderErrorComesBack) {
  const base::Error broken = base::Error::New("connection reset");
  base::Error err = readChunks([&](char*, size_t) -> base::Result<size_t> { return broken; },
                               [](uint8_t, std::span<const uint8_t>) { return base::Error(); });
  EXPECT_EQ(err, broken);
}

std::vector<uint8_t> bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

TEST(ParameterSets, Table) {
  struct Case {
    const char* name;
    std::vector<uint8_t> avcc;
    std::string err;
    int nal = 0;
    size_t sps = 0, pps = 0;
  } cases[] = {
      {"six bytes", bytes({1, 66, 0, 30, 0xFF, 0xE1}), "simplayer: short avcC"},
      {"SPS length cut", bytes({1, 66, 0, 30, 0xFF, 0xE1, 0}), "simplayer: truncated avcC"},
      {"SPS runs past the end", bytes({1, 66, 0, 30, 0xFF, 0xE1, 0, 3, 0x67, 0x42}), "simplayer: truncated avcC"},
      {"no PPS count", bytes({1, 66, 0, 30, 0xFF, 0xE1, 0, 1, 0x67}), "simplayer: truncated avcC"},
      {"PPS-less", bytes({1, 66, 0, 30, 0xFF, 0xE1, 0, 1, 0x67, 0}), "simplayer: avcC without SPS or PPS"},
      {"SPS-less", bytes({1, 66, 0, 30, 0xFF, 0xE0, 1, 0, 1, 0x68}), "simplayer: avcC without SPS or PPS"},
      {"byte 4 0xFF", bytes({1, 66, 0, 30, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68, 0xAA}), "", 4, 1, 1},
      {"byte 4 0xFD", bytes({1, 66, 0, 30, 0xFD, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68}), "", 2, 1, 1},
      // The SPS count keeps only its low 5 bits; the PPS count all 8.
      {"masked counts", bytes({1, 66, 0, 30, 0xFC, 0x22, 0, 1, 0x67, 0, 1, 0x67, 2, 0, 1, 0x68, 0, 0}), "", 1, 2, 2},
  };
  for (const Case& c : cases) {
    auto r = parameterSets(c.avcc);
    if (!c.err.empty()) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().Message(), c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->nalLength, c.nal) << c.name;
    EXPECT_EQ(r->sps.size(), c.sps) << c.name;
    EXPECT_EQ(r->pps.size(), c.pps) << c.name;
  }
  auto r = parameterSets(bytes({1, 66, 0, 30, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->sps[0], bytes({0x67, 0x42}));
  EXPECT_EQ(r->pps[0], bytes({0x68}));
}

TEST(ReadMJPEG, Table) {
  struct Case {
    const char* name;
    std::string contentType;
    std::string body;
    std::vector<std::string> want;
    std::string err;
  } cases[] = {
      {"default boundary, CRLF, preamble and trailing lines", "multipart/x-mixed-replace",
       "preamble\r\n--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 3\r\n\r\nabc\r\n--frame\r\n"
       "content-length: 2\r\n\r\nxy\r\n--frame--\r\n",
       {"abc", "xy"}, "EOF"},
      {"boundary parameter, LF only, spaced boundary line", "multipart/x-mixed-replace; boundary=zz",
       "--frame\nContent-Length: 1\n\nq\n   --zz  \nContent-Length: 2\n\nok\n", {"ok"}, "EOF"},
      {"quoted boundary", "multipart/x-mixed-replace;boundary=\"a b\"", "--a b\nContent-Length: 1\n\nk", {"k"},
       "EOF"},
      {"closing boundary starts no part", "", "--frame--\nContent-Length: 1\n\nk\n", {}, "EOF"},
      {"Content-Length abc", "", "--frame\nContent-Length: abc\n\nabc",
       {}, "simplayer: MJPEG part without a usable Content-Length (\"abc\")"},
      {"Content-Length 0", "", "--frame\nContent-Length: 0\n\n",
       {}, "simplayer: MJPEG part without a usable Content-Length (\"0\")"},
      {"Content-Length over 64 MiB", "", "--frame\nContent-Length: 67108865\n\n",
       {}, "simplayer: MJPEG part without a usable Content-Length (\"67108865\")"},
      {"no Content-Length", "", "--frame\nContent-Type: image/jpeg\n\n",
       {}, "simplayer: MJPEG part without a usable Content-Length (\"\")"},
      {"cut part", "", "--frame\nContent-Length: 5\n\nab", {}, "unexpected EOF"},
      {"cut header", "", "--frame\nContent-Length: 5\n", {}, "unexpected EOF"},
      {"overlong line", "", std::string(kMaxMJPEGLine + 1, 'x') + "\n", {}, "simplayer: MJPEG line longer than 8192 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    base::Error err = readMJPEG(bodyOf(c.body), mjpegBoundary(c.contentType), [&](std::span<const uint8_t> p) {
      seen.emplace_back(p.begin(), p.end());
      return base::Error();
    });
    EXPECT_EQ(seen, c.want) << c.name;
    EXPECT_EQ(err.Message(), c.err) << c.name;
  }
}

TEST(ReadMJPEG, HeaderBlockIsBounded) {
  std::string body = "--frame\n";
  while (body.size() < kMaxMJPEGHeader + 100) body += "X-Pad: " + std::string(1000, 'p') + "\n";
  body += "Content-Length: 1\n\nk";
  int parts = 0;
  base::Error err = readMJPEG(bodyOf(body, 4096), "frame", [&](std::span<const uint8_t>) {
    parts++;
    return base::Error();
  });
  EXPECT_EQ(err.Message(), "simplayer: MJPEG header too long");
  EXPECT_EQ(parts, 0);
}

}  // namespace
}  // namespace nadro::simplayer
