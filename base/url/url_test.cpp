#include "base/url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base::url {
namespace {

// Every ASCII byte, in order.
std::string AllAscii() {
  std::string s;
  for (int i = 0; i < 128; i++) s.push_back(static_cast<char>(i));
  return s;
}

TEST(Escape, EveryAsciiByte) {
  // The expected texts are what Go's net/url gives for the bytes 0..127.
  EXPECT_EQ(PathEscape(AllAscii()),
            "%00%01%02%03%04%05%06%07%08%09%0A%0B%0C%0D%0E%0F%10%11%12%13%14%15%16%17%18%19%1A%1B%1C"
            "%1D%1E%1F%20%21%22%23$%25&%27%28%29%2A+%2C-.%2F0123456789:%3B%3C=%3E%3F@"
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~%7F");
  EXPECT_EQ(QueryEscape(AllAscii()),
            "%00%01%02%03%04%05%06%07%08%09%0A%0B%0C%0D%0E%0F%10%11%12%13%14%15%16%17%18%19%1A%1B%1C"
            "%1D%1E%1F+%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40"
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~%7F");
  URL u;
  u.Path = AllAscii();
  EXPECT_EQ(u.EscapedPath(),
            "%00%01%02%03%04%05%06%07%08%09%0A%0B%0C%0D%0E%0F%10%11%12%13%14%15%16%17%18%19%1A%1B%1C"
            "%1D%1E%1F%20%21%22%23$%25&%27%28%29%2A+,-./0123456789:;%3C=%3E%3F@"
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~%7F");
  u = URL{};
  u.Fragment = AllAscii();
  EXPECT_EQ(u.EscapedFragment(),
            "%00%01%02%03%04%05%06%07%08%09%0A%0B%0C%0D%0E%0F%10%11%12%13%14%15%16%17%18%19%1A%1B%1C"
            "%1D%1E%1F%20!%22%23$%25&%27()*+,-./0123456789:;%3C=%3E?@"
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~%7F");
  EXPECT_EQ(Userinfo::User(AllAscii()).String(),
            "%00%01%02%03%04%05%06%07%08%09%0A%0B%0C%0D%0E%0F%10%11%12%13%14%15%16%17%18%19%1A%1B%1C"
            "%1D%1E%1F%20%21%22%23$%25&%27%28%29%2A+,-.%2F0123456789%3A;%3C=%3E%3F%40"
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~%7F");
}

TEST(Escape, Utf8AndRoundTrip) {
  // Bytes above ASCII are escaped one by one, valid UTF-8 or not.
  EXPECT_EQ(PathEscape("日本語 ü\xff\x80"), "%E6%97%A5%E6%9C%AC%E8%AA%9E%20%C3%BC%FF%80");
  EXPECT_EQ(QueryEscape("日本語 ü\xff\x80"), "%E6%97%A5%E6%9C%AC%E8%AA%9E+%C3%BC%FF%80");
  EXPECT_EQ(QueryEscape(""), "");
  EXPECT_EQ(PathEscape(""), "");

  std::string all;
  for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
  auto q = QueryUnescape(QueryEscape(all));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(*q, all);
  auto p = PathUnescape(PathEscape(all));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, all);
}

TEST(Unescape, Table) {
  struct {
    const char* in;
    const char* query;  // QueryUnescape; nullptr: the error below
    const char* path;   // PathUnescape; nullptr: the error below
    const char* err;
  } cases[] = {
      {"", "", "", ""},
      {"abc", "abc", "abc", ""},
      {"1%41", "1A", "1A", ""},
      {"1%41%42%43", "1ABC", "1ABC", ""},
      {"%4a", "J", "J", ""},
      {"%6F", "o", "o", ""},
      {"a+b", "a b", "a+b", ""},
      {"a%20b", "a b", "a b", ""},
      {"%2B%2b", "++", "++", ""},
      {"%e6%97%a5", "日", "日", ""},
      {"%", nullptr, nullptr, "invalid URL escape \"%\""},
      {"%a", nullptr, nullptr, "invalid URL escape \"%a\""},
      {"%1", nullptr, nullptr, "invalid URL escape \"%1\""},
      {"123%45%6", nullptr, nullptr, "invalid URL escape \"%6\""},
      {"%zzzzz", nullptr, nullptr, "invalid URL escape \"%zz\""},
      {"a%zz+b", nullptr, nullptr, "invalid URL escape \"%zz\""},
      {"%G0", nullptr, nullptr, "invalid URL escape \"%G0\""},
      // The error text quotes the bytes as Go does.
      {"%\n1", nullptr, nullptr, "invalid URL escape \"%\\n1\""},
      {"%\xff", nullptr, nullptr, "invalid URL escape \"%\\xff\""},
  };
  for (const auto& c : cases) {
    auto q = QueryUnescape(c.in);
    auto p = PathUnescape(c.in);
    if (c.query) {
      ASSERT_TRUE(q.ok()) << c.in << ": " << q.error().Message();
      EXPECT_EQ(*q, c.query) << c.in;
    } else {
      ASSERT_FALSE(q.ok()) << c.in;
      EXPECT_EQ(q.error().Message(), c.err) << c.in;
      const EscapeError* e = base::As<EscapeError>(q.error());
      ASSERT_NE(e, nullptr);
    }
    if (c.path) {
      ASSERT_TRUE(p.ok()) << c.in << ": " << p.error().Message();
      EXPECT_EQ(*p, c.path) << c.in;
    } else {
      ASSERT_FALSE(p.ok()) << c.in;
      EXPECT_EQ(p.error().Message(), c.err) << c.in;
    }
  }
}

struct ParseCase {
  const char* in;
  URL want;
  const char* str;       // String() of the parsed URL
  const char* hostname;  // Hostname()
  const char* port;      // Port()
  const char* err;       // "" when the parse succeeds
};

// Expected values are what Go's url.Parse, String, Hostname and Port give.
const ParseCase kParseCases[] = {
    {"http://www.google.com",
     {"http", "", std::nullopt, "www.google.com", "", "", false, false, "", "", ""},
     "http://www.google.com", "www.google.com", "", ""},
    {"http://www.google.com/",
     {"http", "", std::nullopt, "www.google.com", "/", "", false, false, "", "", ""},
     "http://www.google.com/", "www.google.com", "", ""},
    {"http://www.google.com/file%20one%26two",
     {"http", "", std::nullopt, "www.google.com", "/file one&two", "/file%20one%26two", false, false, "", "", ""},
     "http://www.google.com/file%20one%26two", "www.google.com", "", ""},
    {"http://www.google.com/#file%20one%26two",
     {"http", "", std::nullopt, "www.google.com", "/", "", false, false, "", "file one&two", "file%20one%26two"},
     "http://www.google.com/#file%20one%26two", "www.google.com", "", ""},
    {"ftp://webmaster@www.google.com/",
     {"ftp", "", Userinfo::User("webmaster"), "www.google.com", "/", "", false, false, "", "", ""},
     "ftp://webmaster@www.google.com/", "www.google.com", "", ""},
    {"ftp://john%20doe@www.google.com/",
     {"ftp", "", Userinfo::User("john doe"), "www.google.com", "/", "", false, false, "", "", ""},
     "ftp://john%20doe@www.google.com/", "www.google.com", "", ""},
    {"http://www.google.com/?",
     {"http", "", std::nullopt, "www.google.com", "/", "", false, true, "", "", ""},
     "http://www.google.com/?", "www.google.com", "", ""},
    {"http://www.google.com/?foo=bar?",
     {"http", "", std::nullopt, "www.google.com", "/", "", false, false, "foo=bar?", "", ""},
     "http://www.google.com/?foo=bar?", "www.google.com", "", ""},
    {"http://www.google.com/?q=go+language",
     {"http", "", std::nullopt, "www.google.com", "/", "", false, false, "q=go+language", "", ""},
     "http://www.google.com/?q=go+language", "www.google.com", "", ""},
    {"http://www.google.com/?q=go%20language",
     {"http", "", std::nullopt, "www.google.com", "/", "", false, false, "q=go%20language", "", ""},
     "http://www.google.com/?q=go%20language", "www.google.com", "", ""},
    {"http://www.google.com/a%20b?q=c+d",
     {"http", "", std::nullopt, "www.google.com", "/a b", "", false, false, "q=c+d", "", ""},
     "http://www.google.com/a%20b?q=c+d", "www.google.com", "", ""},
    {"http:www.google.com/?q=go+language",
     {"http", "www.google.com/", std::nullopt, "", "", "", false, false, "q=go+language", "", ""},
     "http:www.google.com/?q=go+language", "", "", ""},
    {"http:%2f%2fwww.google.com/?q=go+language",
     {"http", "%2f%2fwww.google.com/", std::nullopt, "", "", "", false, false, "q=go+language", "", ""},
     "http:%2f%2fwww.google.com/?q=go+language", "", "", ""},
    {"mailto:/webmaster@golang.org",
     {"mailto", "", std::nullopt, "", "/webmaster@golang.org", "", true, false, "", "", ""},
     "mailto:/webmaster@golang.org", "", "", ""},
    {"mailto:webmaster@golang.org",
     {"mailto", "webmaster@golang.org", std::nullopt, "", "", "", false, false, "", "", ""},
     "mailto:webmaster@golang.org", "", "", ""},
    {"MaIlTo:webmaster@golang.org",
     {"mailto", "webmaster@golang.org", std::nullopt, "", "", "", false, false, "", "", ""},
     "mailto:webmaster@golang.org", "", "", ""},
    {"/foo?query=http://bad",
     {"", "", std::nullopt, "", "/foo", "", false, false, "query=http://bad", "", ""},
     "/foo?query=http://bad", "", "", ""},
    {"//foo",
     {"", "", std::nullopt, "foo", "", "", false, false, "", "", ""},
     "//foo", "foo", "", ""},
    {"//user@foo/path?a=b",
     {"", "", Userinfo::User("user"), "foo", "/path", "", false, false, "a=b", "", ""},
     "//user@foo/path?a=b", "foo", "", ""},
    {"///threeslashes",
     {"", "", std::nullopt, "", "///threeslashes", "", false, false, "", "", ""},
     "///threeslashes", "", "", ""},
    {"http://user:password@google.com",
     {"http", "", Userinfo::UserPassword("user", "password"), "google.com", "", "", false, false, "", "", ""},
     "http://user:password@google.com", "google.com", "", ""},
    {"http://j@ne:password@google.com",
     {"http", "", Userinfo::UserPassword("j@ne", "password"), "google.com", "", "", false, false, "", "", ""},
     "http://j%40ne:password@google.com", "google.com", "", ""},
    {"http://jane:p@ssword@google.com",
     {"http", "", Userinfo::UserPassword("jane", "p@ssword"), "google.com", "", "", false, false, "", "", ""},
     "http://jane:p%40ssword@google.com", "google.com", "", ""},
    {"http://j@ne:password@google.com/p@th?q=@go",
     {"http", "", Userinfo::UserPassword("j@ne", "password"), "google.com", "/p@th", "", false, false, "q=@go", "", ""},
     "http://j%40ne:password@google.com/p@th?q=@go", "google.com", "", ""},
    {"http://www.google.com/?q=go+language#foo",
     {"http", "", std::nullopt, "www.google.com", "/", "", false, false, "q=go+language", "foo", ""},
     "http://www.google.com/?q=go+language#foo", "www.google.com", "", ""},
    {"http://www.google.com/?q=go+language#foo&bar",
     {"http", "", std::nullopt, "www.google.com", "/", "", false, false, "q=go+language", "foo&bar", ""},
     "http://www.google.com/?q=go+language#foo&bar", "www.google.com", "", ""},
    {"http://www.google.com/?q=go+language#foo%26bar",
     {"http", "", std::nullopt, "www.google.com", "/", "", false, false, "q=go+language", "foo&bar", "foo%26bar"},
     "http://www.google.com/?q=go+language#foo%26bar", "www.google.com", "", ""},
    {"http://www.google.com/#a%2fb",
     {"http", "", std::nullopt, "www.google.com", "/", "", false, false, "", "a/b", "a%2fb"},
     "http://www.google.com/#a%2fb", "www.google.com", "", ""},
    {"file:///home/adg/rabbits",
     {"file", "", std::nullopt, "", "/home/adg/rabbits", "", false, false, "", "", ""},
     "file:///home/adg/rabbits", "", "", ""},
    {"file:///C:/FooBar/Baz.txt",
     {"file", "", std::nullopt, "", "/C:/FooBar/Baz.txt", "", false, false, "", "", ""},
     "file:///C:/FooBar/Baz.txt", "", "", ""},
    {"a/b/c",
     {"", "", std::nullopt, "", "a/b/c", "", false, false, "", "", ""},
     "a/b/c", "", "", ""},
    {"http://%3Fam:pa%3Fsword@google.com",
     {"http", "", Userinfo::UserPassword("?am", "pa?sword"), "google.com", "", "", false, false, "", "", ""},
     "http://%3Fam:pa%3Fsword@google.com", "google.com", "", ""},
    {"http://192.168.0.1:8080/",
     {"http", "", std::nullopt, "192.168.0.1:8080", "/", "", false, false, "", "", ""},
     "http://192.168.0.1:8080/", "192.168.0.1", "8080", ""},
    {"http://[fe80::1]/",
     {"http", "", std::nullopt, "[fe80::1]", "/", "", false, false, "", "", ""},
     "http://[fe80::1]/", "fe80::1", "", ""},
    {"http://[fe80::1]:8080/",
     {"http", "", std::nullopt, "[fe80::1]:8080", "/", "", false, false, "", "", ""},
     "http://[fe80::1]:8080/", "fe80::1", "8080", ""},
    {"http://[fe80::1%25en0]/",
     {"http", "", std::nullopt, "[fe80::1%en0]", "/", "", false, false, "", "", ""},
     "http://[fe80::1%25en0]/", "fe80::1%en0", "", ""},
    {"http://[fe80::1%25en0]:8080/",
     {"http", "", std::nullopt, "[fe80::1%en0]:8080", "/", "", false, false, "", "", ""},
     "http://[fe80::1%25en0]:8080/", "fe80::1%en0", "8080", ""},
    {"http://[fe80::1%25%65%6e%301-._~]/",
     {"http", "", std::nullopt, "[fe80::1%en01-._~]", "/", "", false, false, "", "", ""},
     "http://[fe80::1%25en01-._~]/", "fe80::1%en01-._~", "", ""},
    {"http://rest.rsc.io/foo%2fbar/baz%2Fquux?alt=media",
     {"http", "", std::nullopt, "rest.rsc.io", "/foo/bar/baz/quux", "/foo%2fbar/baz%2Fquux", false, false, "alt=media", "", ""},
     "http://rest.rsc.io/foo%2fbar/baz%2Fquux?alt=media", "rest.rsc.io", "", ""},
    {"mysql://a,b,c/bar",
     {"mysql", "", std::nullopt, "a,b,c", "/bar", "", false, false, "", "", ""},
     "mysql://a,b,c/bar", "a,b,c", "", ""},
    {"scheme://!$&'()*+,;=hello!:1/path",
     {"scheme", "", std::nullopt, "!$&'()*+,;=hello!:1", "/path", "", false, false, "", "", ""},
     "scheme://!$&'()*+,;=hello!:1/path", "!$&'()*+,;=hello!", "1", ""},
    {"http://host/!$&'()*+,;=:@[hello]",
     {"http", "", std::nullopt, "host", "/!$&'()*+,;=:@[hello]", "/!$&'()*+,;=:@[hello]", false, false, "", "", ""},
     "http://host/!$&'()*+,;=:@[hello]", "host", "", ""},
    {"http://example.com/oid/[order_id]",
     {"http", "", std::nullopt, "example.com", "/oid/[order_id]", "/oid/[order_id]", false, false, "", "", ""},
     "http://example.com/oid/[order_id]", "example.com", "", ""},
    {"http://192.168.0.2:/foo",
     {"http", "", std::nullopt, "192.168.0.2:", "/foo", "", false, false, "", "", ""},
     "http://192.168.0.2:/foo", "192.168.0.2", "", ""},
    {"http://2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080/foo",
     {"http", "", std::nullopt, "2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080", "/foo", "", false, false, "", "", ""},
     "http://2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080/foo", "2b01:e34:ef40:7730:8e70:5aff:fefe:edac", "8080", ""},
    {"http://[2b01:e34:ef40:7730:8e70:5aff:fefe:edac]:8080/foo",
     {"http", "", std::nullopt, "[2b01:e34:ef40:7730:8e70:5aff:fefe:edac]:8080", "/foo", "", false, false, "", "", ""},
     "http://[2b01:e34:ef40:7730:8e70:5aff:fefe:edac]:8080/foo", "2b01:e34:ef40:7730:8e70:5aff:fefe:edac", "8080", ""},
    {"http://hello.\344\270\226\347\225\214.com/foo",
     {"http", "", std::nullopt, "hello.\344\270\226\347\225\214.com", "/foo", "", false, false, "", "", ""},
     "http://hello.%E4%B8%96%E7%95%8C.com/foo", "hello.\344\270\226\347\225\214.com", "", ""},
    {"http://hello.%e4%b8%96%e7%95%8c.com/foo",
     {"http", "", std::nullopt, "hello.\344\270\226\347\225\214.com", "/foo", "", false, false, "", "", ""},
     "http://hello.%E4%B8%96%E7%95%8C.com/foo", "hello.\344\270\226\347\225\214.com", "", ""},
    {"http://example.com//foo",
     {"http", "", std::nullopt, "example.com", "//foo", "", false, false, "", "", ""},
     "http://example.com//foo", "example.com", "", ""},
    {"myscheme://authority<\"hi\">/foo",
     {"myscheme", "", std::nullopt, "authority<\"hi\">", "/foo", "", false, false, "", "", ""},
     "myscheme://authority<\"hi\">/foo", "authority<\"hi\">", "", ""},
    {"tcp://[2020::2020:20:2020:2020%25Windows%20Loves%20Spaces]:2020",
     {"tcp", "", std::nullopt, "[2020::2020:20:2020:2020%Windows Loves Spaces]:2020", "", "", false, false, "", "", ""},
     "tcp://[2020::2020:20:2020:2020%25Windows%20Loves%20Spaces]:2020", "2020::2020:20:2020:2020%Windows Loves Spaces", "2020", ""},
    {"magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn",
     {"magnet", "", std::nullopt, "", "", "", false, false, "xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn", "", ""},
     "magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn", "", "", ""},
    {"mailto:?subject=hi",
     {"mailto", "", std::nullopt, "", "", "", false, false, "subject=hi", "", ""},
     "mailto:?subject=hi", "", "", ""},
    {"http:/path",
     {"http", "", std::nullopt, "", "/path", "", true, false, "", "", ""},
     "http:/path", "", "", ""},
    {"http:///path",
     {"http", "", std::nullopt, "", "/path", "", false, false, "", "", ""},
     "http:///path", "", "", ""},
    {"https://example.com?x",
     {"https", "", std::nullopt, "example.com", "", "", false, false, "x", "", ""},
     "https://example.com?x", "example.com", "", ""},
    {"http://x/a%2Fb/c%20d",
     {"http", "", std::nullopt, "x", "/a/b/c d", "/a%2Fb/c%20d", false, false, "", "", ""},
     "http://x/a%2Fb/c%20d", "x", "", ""},
    {"http://x/a b",
     {"http", "", std::nullopt, "x", "/a b", "/a b", false, false, "", "", ""},
     "http://x/a%20b", "x", "", ""},
    {"*",
     {"", "", std::nullopt, "", "*", "", false, false, "", "", ""},
     "*", "", "", ""},
    {"./a:b",
     {"", "", std::nullopt, "", "./a:b", "", false, false, "", "", ""},
     "./a:b", "", "", ""},
    {"a/b:c",
     {"", "", std::nullopt, "", "a/b:c", "", false, false, "", "", ""},
     "a/b:c", "", "", ""},
    {"?q=1",
     {"", "", std::nullopt, "", "", "", false, false, "q=1", "", ""},
     "?q=1", "", "", ""},
    {"#frag",
     {"", "", std::nullopt, "", "", "", false, false, "", "frag", ""},
     "#frag", "", "", ""},
    {"http://x/?q=1#",
     {"http", "", std::nullopt, "x", "/", "", false, false, "q=1", "", ""},
     "http://x/?q=1", "x", "", ""},
    {"http://x/p#a b%20c",
     {"http", "", std::nullopt, "x", "/p", "", false, false, "", "a b c", "a b%20c"},
     "http://x/p#a%20b%20c", "x", "", ""},
    {"HTTP://User@Example.COM:443",
     {"http", "", Userinfo::User("User"), "Example.COM:443", "", "", false, false, "", "", ""},
     "http://User@Example.COM:443", "Example.COM", "443", ""},
    {"http://x/%7e/~",
     {"http", "", std::nullopt, "x", "/~/~", "/%7e/~", false, false, "", "", ""},
     "http://x/%7e/~", "x", "", ""},
    {"http://[::1]",
     {"http", "", std::nullopt, "[::1]", "", "", false, false, "", "", ""},
     "http://[::1]", "::1", "", ""},
    {"http://[::1]:",
     {"http", "", std::nullopt, "[::1]:", "", "", false, false, "", "", ""},
     "http://[::1]:", "::1", "", ""},
    {"http://[::1]a", {}, "", "", "", "parse \"http://[::1]a\": invalid port \"a\" after host"},
    {"http://[::1]:namedport", {}, "", "", "", "parse \"http://[::1]:namedport\": invalid port \":namedport\" after host"},
    {"http://x:namedport", {}, "", "", "", "parse \"http://x:namedport\": invalid port \":namedport\" after host"},
    {":foo", {}, "", "", "", "parse \":foo\": missing protocol scheme"},
    {"1:b", {}, "", "", "", "parse \"1:b\": first path segment in URL cannot contain colon"},
    {"http://%41:8080/", {}, "", "", "", "parse \"http://%41:8080/\": invalid URL escape \"%41\""},
    {"http://a b.com/", {}, "", "", "", "parse \"http://a b.com/\": invalid character \" \" in host name"},
    {"http://x/%zz", {}, "", "", "", "parse \"http://x/%zz\": invalid URL escape \"%zz\""},
    {"http://x/%z", {}, "", "", "", "parse \"http://x/%z\": invalid URL escape \"%z\""},
    {"http://x/%", {}, "", "", "", "parse \"http://x/%\": invalid URL escape \"%\""},
    {"http://x/\177", {}, "", "", "", "parse \"http://x/\\x7f\": net/url: invalid control character in URL"},
    {"http://us er@x", {}, "", "", "", "parse \"http://us er@x\": net/url: invalid userinfo"},
    {"http://x#%zz", {}, "", "", "", "parse \"http://x#%zz\": invalid URL escape \"%zz\""},
    {"http://[fe80::1%en0]/", {}, "", "", "", "parse \"http://[fe80::1%en0]/\": invalid URL escape \"%en\""},
    {"http://[fe80::1%25%10]/", {}, "", "", "", "parse \"http://[fe80::1%25%10]/\": invalid URL escape \"%10\""},
    {"http://x%e4%b8%96/",
     {"http", "", std::nullopt, "x\344\270\226", "/", "", false, false, "", "", ""},
     "http://x%E4%B8%96/", "x\344\270\226", "", ""},
    {"http://x%20y/", {}, "", "", "", "parse \"http://x%20y/\": invalid URL escape \"%20\""},
};

TEST(Parse, Table) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.in);
    auto u = URL::Parse(c.in);
    if (*c.err) {
      ASSERT_FALSE(u.ok());
      EXPECT_EQ(u.error().Message(), c.err);
      const Error* e = base::As<Error>(u.error());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->op, "parse");
      continue;
    }
    ASSERT_TRUE(u.ok()) << u.error().Message();
    EXPECT_EQ(u->Scheme, c.want.Scheme);
    EXPECT_EQ(u->Opaque, c.want.Opaque);
    EXPECT_EQ(u->User.has_value(), c.want.User.has_value());
    if (u->User && c.want.User) {
      EXPECT_EQ(u->User->Username(), c.want.User->Username());
      EXPECT_EQ(u->User->Password(), c.want.User->Password());
      EXPECT_EQ(u->User->PasswordSet(), c.want.User->PasswordSet());
    }
    EXPECT_EQ(u->Host, c.want.Host);
    EXPECT_EQ(u->Path, c.want.Path);
    EXPECT_EQ(u->RawPath, c.want.RawPath);
    EXPECT_EQ(u->OmitHost, c.want.OmitHost);
    EXPECT_EQ(u->ForceQuery, c.want.ForceQuery);
    EXPECT_EQ(u->RawQuery, c.want.RawQuery);
    EXPECT_EQ(u->Fragment, c.want.Fragment);
    EXPECT_EQ(u->RawFragment, c.want.RawFragment);
    EXPECT_EQ(u->String(), c.str);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
    // The written form parses back to the same URL.
    auto again = URL::Parse(u->String());
    ASSERT_TRUE(again.ok()) << again.error().Message();
    EXPECT_EQ(again->String(), c.str);
  }
}

TEST(Parse, RequestURI) {
  struct {
    const char* in;
    const char* want;  // RequestURI(), or the error text
    bool ok;
  } cases[] = {
      {"/", "/", true},
      {"/a%2Fb?q=1", "/a%2Fb?q=1", true},
      {"/a b", "/a%20b", true},
      {"*", "*", true},
      {"http://x/p?q#f", "/p?q#f", true},  // no fragment in a request
      {"http://x", "/", true},
      {"x", "parse \"x\": invalid URI for request", false},
      {"", "parse \"\": empty url", false},
      {"///x", "///x", true},  // three slashes: a path, not an authority
  };
  for (const auto& c : cases) {
    auto u = URL::ParseRequestURI(c.in);
    if (!c.ok) {
      ASSERT_FALSE(u.ok()) << c.in;
      EXPECT_EQ(u.error().Message(), c.want);
      continue;
    }
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().Message();
    EXPECT_EQ(u->RequestURI(), c.want) << c.in;
  }
  auto opaque = URL::Parse("http:%2f%2fhost/p?q");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->RequestURI(), "%2f%2fhost/p?q");
  URL o;
  o.Scheme = "http";
  o.Opaque = "//host/p";
  EXPECT_EQ(o.RequestURI(), "http://host/p");
}

TEST(URLString, FromFields) {
  // Fields set by hand, as a client builds a URL.
  URL u;
  u.Scheme = "http";
  u.Host = "127.0.0.1:24543";
  u.Path = "/v1/files/a b/c?d";
  u.RawQuery = "x=1";
  EXPECT_EQ(u.String(), "http://127.0.0.1:24543/v1/files/a%20b/c%3Fd?x=1");
  // A relative path on a URL with a host gets its slash.
  u.Path = "rel";
  u.RawQuery.clear();
  EXPECT_EQ(u.String(), "http://127.0.0.1:24543/rel");
  // A colon in the first segment of a relative URL is protected by "./".
  URL rel;
  rel.Path = "a:b/c";
  EXPECT_EQ(rel.String(), "./a:b/c");
  // A RawPath that does not encode Path is ignored.
  URL raw;
  raw.Path = "/a/b";
  raw.RawPath = "/a%2Fc";
  EXPECT_EQ(raw.EscapedPath(), "/a/b");
  raw.RawPath = "/a%2Fb";
  EXPECT_EQ(raw.EscapedPath(), "/a%2Fb");
  // A host with bytes that need escaping.
  URL h;
  h.Scheme = "http";
  h.Host = "a b";
  EXPECT_EQ(h.String(), "http://a%20b");
  URL pw;
  pw.Scheme = "https";
  pw.Host = "h";
  pw.User = Userinfo::UserPassword("me", "s3cr:t");
  EXPECT_EQ(pw.String(), "https://me:s3cr%3At@h");
  EXPECT_EQ(pw.Redacted(), "https://me:xxxxx@h");
  pw.User = Userinfo::User("me");
  EXPECT_EQ(pw.Redacted(), "https://me@h");
}

TEST(Resolve, Table) {
  struct {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      // RFC 3986 section 5.4, as Go resolves the examples.
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
      {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", " ./", "http://a/b/c/%20./"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../", "http://a/"},
      {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", ".g", "http://a/b/c/.g"},
      {"http://a/b/c/d;p?q", "g..", "http://a/b/c/g.."},
      {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
      {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
      {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
      {"http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
      {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
      {"http://a/b/c/d;p?q", "g#s/./x", "http://a/b/c/g#s/./x"},
      {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
      {"http://a/b/c/d;p?q", "http:g", "http:g"},
      {"http://a/b/c/d;p?q", "http://h/a/../b/./c", "http://h/b/c"},
      {"http://a/b/c/d;p?q", "#", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", "?", "http://a/b/c/d;p?"},
      {"http://a/b/c/d;p?q", "a%2Fb", "http://a/b/c/a%2Fb"},
      {"http://a/b/c/d;p?q", "x:y/z", "x:y/z"},
      {"http://a/b/c/d;p?q", "//u@h/p", "http://u@h/p"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "mailto:z@w", "mailto:z@w"},
      {"http://a/b/c/d;p?q", "https:/q", "https:/q"},
      {"mailto:x@y", "g", "mailto:///g"},
      {"mailto:x@y", "/g", "mailto:///g"},
      {"mailto:x@y", "//g", "mailto://g"},
      {"mailto:x@y", "?y", "mailto:?y"},
      {"mailto:x@y", "#s", "mailto:#s"},
      {"mailto:x@y", "", "mailto:"},
      {"mailto:x@y", "..", "mailto:///"},
      {"mailto:x@y", "../../g", "mailto:///g"},
      {"mailto:x@y", "a%2Fb", "mailto:///a%2Fb"},
      {"mailto:x@y", "x:y/z", "x:y/z"},
      {"mailto:x@y", "..", "mailto:///"},
      {"http://x/a%2Fb/c", "g", "http://x/a%2Fb/g"},
      {"http://x/a%2Fb/c", "/g", "http://x/g"},
      {"http://x/a%2Fb/c", "//g", "http://g"},
      {"http://x/a%2Fb/c", "?y", "http://x/a%2Fb/c?y"},
      {"http://x/a%2Fb/c", "#s", "http://x/a%2Fb/c#s"},
      {"http://x/a%2Fb/c", "", "http://x/a%2Fb/c"},
      {"http://x/a%2Fb/c", "..", "http://x/"},
      {"http://x/a%2Fb/c", "../../g", "http://x/g"},
      {"http://x/a%2Fb/c", "a%2Fb", "http://x/a%2Fb/a%2Fb"},
      {"http://x/a%2Fb/c", "x:y/z", "x:y/z"},
      {"http://x/a%2Fb/c", "..", "http://x/"},
      {"a/b/c", "g", "/a/b/g"},
      {"a/b/c", "/g", "/g"},
      {"a/b/c", "//g", "//g"},
      {"a/b/c", "?y", "/a/b/c?y"},
      {"a/b/c", "#s", "/a/b/c#s"},
      {"a/b/c", "", "/a/b/c"},
      {"a/b/c", "..", "/a/"},
      {"a/b/c", "../../g", "/g"},
      {"a/b/c", "a%2Fb", "/a/b/a%2Fb"},
      {"a/b/c", "x:y/z", "x:y/z"},
      {"a/b/c", "..", "/a/"},
  };
  for (const auto& c : cases) {
    auto b = URL::Parse(c.base);
    ASSERT_TRUE(b.ok());
    auto r = b->ParseRef(c.ref);
    ASSERT_TRUE(r.ok()) << c.ref;
    EXPECT_EQ(r->String(), c.want) << c.base << " + " << c.ref;
  }
}

TEST(JoinPath, Table) {
  struct {
    const char* base;
    std::vector<std::string> elems;
    const char* want;
    const char* err;
  } cases[] = {
      {"https://go.googlesource.com", {"go"}, "https://go.googlesource.com/go", ""},
      {"https://go.googlesource.com/a/b/c", {"../../../go"}, "https://go.googlesource.com/go", ""},
      {"https://go.googlesource.com/", {"../go"}, "https://go.googlesource.com/go", ""},
      {"https://go.googlesource.com", {"../go"}, "https://go.googlesource.com/go", ""},
      {"https://go.googlesource.com", {"../go", "../../go", "../../../go"}, "https://go.googlesource.com/go", ""},
      {"https://go.googlesource.com/../go", {}, "https://go.googlesource.com/go", ""},
      {"https://go.googlesource.com/", {"./go"}, "https://go.googlesource.com/go", ""},
      {"https://go.googlesource.com//", {"/go"}, "https://go.googlesource.com/go", ""},
      {"https://go.googlesource.com//", {"/go", "a", "b", "c"}, "https://go.googlesource.com/go/a/b/c", ""},
      {"http://[fe80::1%en0]:8080/", {"/go"}, "", "parse \"http://[fe80::1%en0]:8080/\": invalid URL escape \"%en\""},
      {"https://go.googlesource.com", {"go/"}, "https://go.googlesource.com/go/", ""},
      {"https://go.googlesource.com", {"go//"}, "https://go.googlesource.com/go/", ""},
      {"https://go.googlesource.com", {}, "https://go.googlesource.com/", ""},
      {"https://go.googlesource.com/", {}, "https://go.googlesource.com/", ""},
      {"https://go.googlesource.com/a%2fb", {"c"}, "https://go.googlesource.com/a%2fb/c", ""},
      {"https://go.googlesource.com/a%2fb", {"c%2fd"}, "https://go.googlesource.com/a%2fb/c%2fd", ""},
      {"https://go.googlesource.com/a%2fb", {"c d"}, "https://go.googlesource.com/a/b/c%20d", ""},
      {"https://go.googlesource.com/a/b", {"c/", "d"}, "https://go.googlesource.com/a/b/c/d", ""},
      {"rel/path", {"../../x"}, "x", ""},
      {"rel", {"x/"}, "rel/x/", ""},
      {"", {"a"}, "a", ""},
      {"/", {"a", "..", ".."}, "/", ""},
      {"mailto:a@b", {"c"}, "mailto:a@b", ""},
  };
  for (const auto& c : cases) {
    auto r = JoinPath(c.base, c.elems);
    if (*c.err) {
      ASSERT_FALSE(r.ok()) << c.base;
      EXPECT_EQ(r.error().Message(), c.err);
    } else {
      ASSERT_TRUE(r.ok()) << c.base << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.base;
    }
  }
}

TEST(Values, EncodeSortsKeysAndKeepsValueOrder) {
  Values v;
  EXPECT_EQ(v.Encode(), "");
  v.Add("q", "puppies");
  v.Add("oe", "utf8");
  v.Add("b", "2");
  v.Add("b", "1");
  v.Add("a b", "x&y=z");
  v.Add("Z", "");
  v.Add("é", "ü");
  EXPECT_EQ(v.Encode(), "Z=&a+b=x%26y%3Dz&b=2&b=1&oe=utf8&q=puppies&%C3%A9=%C3%BC");
  EXPECT_EQ(v.Get("b"), "2");
  EXPECT_EQ(v.All("b"), (std::vector<std::string>{"2", "1"}));
  EXPECT_TRUE(v.Has("Z"));
  EXPECT_EQ(v.Get("Z"), "");
  EXPECT_FALSE(v.Has("nope"));
  EXPECT_EQ(v.Get("nope"), "");
  v.Set("b", "3");
  EXPECT_EQ(v.All("b"), (std::vector<std::string>{"3"}));
  v.Del("b");
  EXPECT_FALSE(v.Has("b"));
  EXPECT_EQ(v.Encode(), "Z=&a+b=x%26y%3Dz&oe=utf8&q=puppies&%C3%A9=%C3%BC");
}

TEST(Values, ParseQuery) {
  struct {
    const char* in;
    std::vector<std::pair<std::string, std::vector<std::string>>> want;
    const char* err;
  } cases[] = {
      {"a=1", {{"a", {"1"}}}, ""},
      {"a=1&b=2", {{"a", {"1"}}, {"b", {"2"}}}, ""},
      {"a=1&a=2&a=banana", {{"a", {"1", "2", "banana"}}}, ""},
      {"ascii=%3Ckey%3A+0x90%3E", {{"ascii", {"<key: 0x90>"}}}, ""},
      {"a=1;b=2", {}, "invalid semicolon separator in query"},
      {"a;b=1", {}, "invalid semicolon separator in query"},
      {"a=%3B", {{"a", {";"}}}, ""},
      {"a%3Bb=1", {{"a;b", {"1"}}}, ""},
      {"a=1&a=2;a=banana", {{"a", {"1"}}}, "invalid semicolon separator in query"},
      {"a;b&c=1", {{"c", {"1"}}}, "invalid semicolon separator in query"},
      {"a=1&&b", {{"a", {"1"}}, {"b", {""}}}, ""},
      {"=x", {{"", {"x"}}}, ""},
      {"a=b=c", {{"a", {"b=c"}}}, ""},
      {"x=%zz&y=1&z=%", {{"y", {"1"}}}, "invalid URL escape \"%zz\""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    ParsedQuery q = ParseQuery(c.in);
    EXPECT_EQ(q.err.ok() ? std::string() : q.err.Message(), c.err) << c.in;
    Values want;
    for (const auto& [k, vs] : c.want)
      for (const auto& v : vs) want.Add(k, v);
    EXPECT_EQ(q.values, want) << c.in;
  }
  auto u = URL::Parse("http://x/?b=2&a=1&a=0");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->Query().Encode(), "a=1&a=0&b=2");
}

TEST(Errors, WrapWithPayload) {
  base::Error cause = base::Error::New("EOF");
  base::Error e = MakeError("Get", "http://x/\"q\"", cause);
  EXPECT_EQ(e.Message(), "Get \"http://x/\\\"q\\\"\": EOF");
  EXPECT_TRUE(base::Is(e, cause));
  const Error* p = base::As<Error>(e);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->op, "Get");
  EXPECT_EQ(p->url, "http://x/\"q\"");

  auto bad = URL::Parse("http://a b.com/");
  ASSERT_FALSE(bad.ok());
  const InvalidHostError* h = base::As<InvalidHostError>(bad.error());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->text, " ");
}

}  // namespace
}  // namespace base::url
