/*
 * Measures bare links at the front of a text and trims the tail of a link's label, in bytes and
 * without keeping state. The two GFM matchers check a prefix, let matchDomain validate the host
 * and then run to the next space or "<", so their length can include closing punctuation.
 * AutolinkEnd works backwards from the end of a label to drop such a tail. MatchAppURL follows its
 * own character sets and uses neither helper.
 */
#include "internal/markdown/autolink.h"

#include <cstring>

namespace nadro::markdown {

namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A GFM domain at s: segments of letters, digits, "_" and "-" joined by
// dots, with no "_" in the last two; its length or 0.
size_t matchDomain(std::string_view s, bool needDot) {
  size_t i = 0, n = s.size();
  size_t segs = 0;
  bool underscore[2] = {false, false};  // last two segments
  for (;;) {
    size_t st = i;
    bool us = false;
    // Bytes from 0x80 up pass as letters, so UTF-8 domains match without being decoded.
    while (i < n && (alnum(s[i]) || s[i] == '-' || s[i] == '_' || static_cast<unsigned char>(s[i]) >= 0x80)) {
      if (s[i] == '_') us = true;
      i++;
    }
    if (i == st) {
      if (segs == 0) return 0;
      // For "a..b" the second segment is empty with i at 2; stepping back gives 1, the length of
      // "a".
      i--;  // the dot before belongs to the text after
      break;
    }
    segs++;
    // Only the last two flags survive: "a_b.c.d" passes, "a.b_c.d" does not.
    underscore[0] = underscore[1];
    underscore[1] = us;
    if (i < n && s[i] == '.') {
      i++;
      continue;
    }
    break;
  }
  if (needDot && segs < 2) return 0;
  if (underscore[0] || underscore[1]) return 0;
  return i;
}

size_t untilSpace(std::string_view s, size_t i) {
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '<') break;
    i++;
  }
  return i;
}

}  // namespace

size_t AutolinkEnd(std::string_view label) {
  size_t n = label.size();
  // Parentheses of the whole label, kept up to date as bytes are dropped.
  size_t open = 0, close = 0;
  // Counting once up front keeps a long tail of ")" linear.
  for (char c : label) {
    if (c == '(') open++;
    else if (c == ')') close++;
  }
  while (n > 0) {
    char c = label[n - 1];
    if (std::strchr("?!.,:*_~'\"", c)) {
      n--;
      continue;
    }
    if (c == ')') {
      // "a(b))" has one "(" and two ")": one ")" goes, the counts are then equal and "a(b)" stays.
      if (close > open) {
        n--;
        close--;
        continue;
      }
      break;
    }
    if (c == ';') {
      // In "x&amp;" k walks back over the letters to just after "&", and n becomes 1. Without a
      // name and "&" before it, only the ";" goes.
      size_t k = n - 1;
      while (k > 0 && alpha(label[k - 1])) k--;
      if (k < n - 1 && k > 0 && label[k - 1] == '&') {
        for (size_t j = k - 1; j < n; j++) {
          if (label[j] == '(') open--;
          else if (label[j] == ')') close--;
        }
        n = k - 1;
      } else {
        n--;
      }
      continue;
    }
    break;
  }
  return n;
}

size_t MatchWWW(std::string_view s) {
  if (s.substr(0, 4) != "www.") return 0;
  size_t d = matchDomain(s, false);
  if (d <= 4) return 0;
  return untilSpace(s, d);
}

size_t MatchGFMURL(std::string_view s) {
  size_t i;
  if (s.substr(0, 7) == "http://") i = 7;
  else if (s.substr(0, 8) == "https://") i = 8;
  else if (s.substr(0, 6) == "ftp://") i = 6;
  else return 0;
  size_t d = matchDomain(s.substr(i), false);
  if (d == 0) return 0;
  return untilSpace(s, i + d);
}

size_t MatchAppURL(std::string_view s) {
  size_t i;
  if (s.substr(0, 7) == "http://") i = 7;
  else if (s.substr(0, 8) == "https://") i = 8;
  else if (s.substr(0, 6) == "ftp://") i = 6;
  else return 0;
  if (i >= s.size() || !alnum(s[i])) return 0;
  i++;
  size_t host = 0;
  while (i < s.size() && host < 255 && (alnum(s[i]) || std::strchr("-@:%._+~#=", s[i]))) {
    i++;
    host++;
  }
  if (i < s.size() && (s[i] == '/' || s[i] == '#' || s[i] == '?')) {
    i++;
    // strchr also finds the terminating NUL, so the explicit test is what ends the path at a NUL
    // byte.
    while (i < s.size() && s[i] != '\0' &&
           (alnum(s[i]) || std::strchr("-@:%_+.~#$!?&/=();,'>^{}[]\"`", s[i])))
      i++;
  }
  return i;
}

}  // namespace nadro::markdown
