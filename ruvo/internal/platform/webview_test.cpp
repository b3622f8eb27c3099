/*
 * Checks the geometry that decides whether a point belongs to a web view, and the reading of
 * issuer name and validity times from a DER certificate. The certificates are built in memory by
 * small nesting writers: tlv frames one element, cat joins siblings, text and attr make names and
 * times, and cert assembles the whole. Each case can thus vary one field and compare the outcome
 * with fixed Unix seconds.
 */
#include "ruvo/internal/platform/webview.h"

#include <gtest/gtest.h>

namespace ruvo::platform {
namespace {

TEST(WebViewPlacement, AtClipCoversAndCorners) {
  WebViewPlacement p;
  p.Frame = {100, 100, 200, 100};
  p.Clip = {100, 100, 200, 100};
  EXPECT_TRUE(p.At(100, 100));
  EXPECT_FALSE(p.At(300, 150));  // the clip's right edge
  EXPECT_FALSE(p.At(150, 200));  // its bottom edge
  // The cover spans 150 to 160 across and 120 to 130 down, so x = 155 falls in it and x = 165 is
  // past it.
  p.Covers = {{150, 120, 10, 10}};
  EXPECT_FALSE(p.At(155, 125));
  EXPECT_TRUE(p.At(165, 125));
  p.Covers.clear();
  p.Radii = {10, 0, 0, 0};
  EXPECT_TRUE(p.Rounded());
  EXPECT_FALSE(p.At(101, 101));  // (1, 1) in page coordinates: outside the corner
  EXPECT_TRUE(p.At(110, 101));   // (10, 1): at the centre's x, not in the corner zone
}

TEST(WebViewPlacement, PageSizeAndScale) {
  WebViewPlacement p;
  p.Frame = {10, 20, 400, 300};
  EXPECT_EQ(p.Size(), (std::pair<double, double>{400, 300}));
  EXPECT_EQ(p.Scale(), (std::pair<double, double>{1, 1}));
  p.Width = 800;
  p.Height = 0;  // one dimension missing: the frame's size
  EXPECT_EQ(p.Scale(), (std::pair<double, double>{1, 1}));
  p.Height = 600;
  // 400 / 800 and 300 / 600 both give 0.5.
  EXPECT_EQ(p.Scale(), (std::pair<double, double>{0.5, 0.5}));
  // The frame's origin comes off before the scale is divided out: (210 - 10) / 0.5 = 400 and (170
  // - 20) / 0.5 = 300.
  EXPECT_EQ(p.ToPage(210, 170), (std::pair<double, double>{400, 300}));
  p.Frame.W = 0;  // a collapsed frame keeps a finite scale
  p.Width = 0;
  EXPECT_EQ(p.Scale(), (std::pair<double, double>{1, 1}));
}

TEST(InsideCorners, EachCornerZone) {
  std::array<double, 4> r{10, 10, 10, 10};
  // The point lies 9 from the corner's centre (10, 10) on both axes, about 12.7 away and so beyond
  // the radius of 10. The next three mirror it at the other corners.
  EXPECT_FALSE(InsideCorners(100, 50, 1, 1, r));
  EXPECT_FALSE(InsideCorners(100, 50, 99, 1, r));
  EXPECT_FALSE(InsideCorners(100, 50, 99, 49, r));
  EXPECT_FALSE(InsideCorners(100, 50, 1, 49, r));
  EXPECT_TRUE(InsideCorners(100, 50, 50, 25, r));
  EXPECT_TRUE(InsideCorners(100, 50, 3, 3, r));  // distance 9.9 from (10, 10)
  // With zero radii there is no corner zone, so even the corner point itself counts as inside.
  std::array<double, 4> none{0, 0, 0, 0};
  EXPECT_TRUE(InsideCorners(100, 50, 0, 0, none));
}

// ---- a tiny DER writer for certificates ----

using B = std::vector<uint8_t>;

// Lengths below 128 take one byte; longer ones take 0x81 or 0x82 and then one or two big-endian
// bytes, so 300 is written 82 01 2C. Content must stay under 65536 bytes to fit.
B tlv(uint8_t tag, const B& content) {
  B out{tag};
  size_t n = content.size();
  if (n < 128) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 256) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

B cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

B text(uint8_t tag, std::string_view s) { return tlv(tag, B(s.begin(), s.end())); }

// One name entry: a SET holding a SEQUENCE of object identifier and value. The bytes 55 04 kind
// encode 2.5.4.kind, where 3 is the common name, 6 the country and 10 the organization.
B attr(uint8_t kind, const B& value) {
  return tlv(0x31, tlv(0x30, cat({tlv(6, {0x55, 0x04, kind}), value})));
}

// The issuer is the fourth field when the optional version is written and the third when it is
// not, so a reader has to test for tag 0xA0 before counting fields. Subject, algorithm parameters
// and signature are left empty, and there is no public key.
B cert(const B& issuer, const B& notBefore, const B& notAfter, bool version = true) {
  B tbs = cat({version ? tlv(0xA0, tlv(2, {2})) : B{}, tlv(2, {1}), tlv(0x30, tlv(6, {0x2A})),
               tlv(0x30, issuer), tlv(0x30, cat({notBefore, notAfter})), tlv(0x30, {})});
  return tlv(0x30, cat({tlv(0x30, tbs), tlv(0x30, {}), tlv(3, {0})}));
}

TEST(CertificateIssuer, CommonNameAndValidity) {
  // The common name comes last here, so it has to win by kind and not by position.
  B issuer = cat({attr(6, text(19, "US")), attr(10, text(12, "Org Inc")), attr(3, text(12, "Root CA"))});
  auto info = CertificateIssuer(cert(issuer, text(23, "240101000000Z"), text(24, "20341231235959Z")));
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.Issuer, "Root CA");
  EXPECT_EQ(info.ValidFrom, 1704067200);
  EXPECT_EQ(info.ValidTo, 2051222399);
}

TEST(CertificateIssuer, UTCTimeCenturyZonesAndNames) {
  B org = attr(10, text(19, "Only Org"));
  // Without the version field the serial number comes first.
  auto info = CertificateIssuer(cert(org, text(23, "490101000000Z"), text(23, "500101000000Z"), false));
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.Issuer, "Only Org");
  EXPECT_EQ(info.ValidFrom, 2493072000);   // 2049
  EXPECT_EQ(info.ValidTo, -631152000);     // 1950
  // A signed offset: 01:30 at +0130 is 00:00 UTC.
  info = CertificateIssuer(cert(org, text(24, "20240101013000+0130"), text(24, "20240101000000-0100")));
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.ValidFrom, 1704067200);
  // Midnight at -0100 is 01:00 UTC, hence the added 3600 seconds.
  EXPECT_EQ(info.ValidTo, 1704067200 + 3600);
  // BMPString common name; the first of each kind is kept.
  B bmp = cat({attr(3, tlv(30, {0x00, 'C', 0x00, 'N', 0x20, 0xAC})), attr(3, text(12, "second"))});
  info = CertificateIssuer(cert(bmp, text(23, "240101000000Z"), text(23, "240101000000Z")));
  ASSERT_TRUE(info.ok);
  // BMPString holds two big-endian bytes a character, so 20 AC becomes U+20AC.
  EXPECT_EQ(info.Issuer, "CN\u20AC");
  // No name of either kind.
  info = CertificateIssuer(cert(attr(6, text(19, "US")), text(23, "240101000000Z"),
                                text(23, "240101000000Z")));
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.Issuer, "");
}

TEST(CertificateIssuer, MalformedInputFails) {
  B good = cert(attr(3, text(12, "x")), text(23, "240101000000Z"), text(23, "240101000000Z"));
  ASSERT_TRUE(CertificateIssuer(good).ok);
  // A long-form length with five length bytes.
  EXPECT_FALSE(CertificateIssuer({0x30, 0x85, 0, 0, 0, 0, 1, 0}).ok);
  // Truncated content, high-tag form, wrong outer tag, bad time text.
  B cut(good.begin(), good.end() - 1);
  // The outer length now promises one byte more than the input holds.
  EXPECT_FALSE(CertificateIssuer(cut).ok);
  EXPECT_FALSE(CertificateIssuer({0x1F, 0x01, 0x00}).ok);
  B wrong = good;
  wrong[0] = 0x31;
  EXPECT_FALSE(CertificateIssuer(wrong).ok);
  EXPECT_FALSE(CertificateIssuer(cert(attr(3, text(12, "x")), text(23, "2401"), text(23, "240101000000Z"))).ok);
  // The text has the right length, but its month is 13.
  EXPECT_FALSE(CertificateIssuer(cert(attr(3, text(12, "x")), text(23, "241301000000Z"), text(23, "240101000000Z"))).ok);
  // The time text is valid, but tag 2 marks it as an INTEGER.
  EXPECT_FALSE(CertificateIssuer(cert(attr(3, text(12, "x")), text(2, "240101000000Z"), text(23, "240101000000Z"))).ok);
  EXPECT_FALSE(CertificateIssuer({}).ok);
  // A malformed SET ends the name scan with what was found.
  B issuer = cat({attr(3, text(12, "kept")), tlv(0x30, {})});
  auto info = CertificateIssuer(cert(issuer, text(23, "240101000000Z"), text(23, "240101000000Z")));
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.Issuer, "kept");
}

}  // namespace
}  // namespace ruvo::platform
