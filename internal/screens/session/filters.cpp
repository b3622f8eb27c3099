/*
 * Two state machines take control strings out of terminal output and pass the other bytes on. The
 * state number and the bytes collected so far live in members, so a sequence may be cut anywhere
 * between reads. A prefix that stops matching goes to the output unchanged. The snapshot filter
 * joins decoded chunks between begin and end, then restores them or leaves them for the caller
 * when earlier output has to be shown first. The clipboard filter decodes a finished body and
 * hands the text to its callback.
 */
#include "internal/screens/session/filters.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/base64.h"
#include "base/utf/utf.h"

namespace nadro::screens::session {

namespace {
constexpr char ESC = 0x1b;
constexpr char BEL = 0x07;
constexpr char CAN = 0x18;
constexpr char SUB = 0x1a;
constexpr std::string_view kSnapshotPrefix = "_nadro-snapshot;";
}  // namespace

std::string newSnapshotToken() {
  unsigned char b[12];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No random source means no token another program cannot guess.
      throw std::runtime_error("session: no random source");
    }
    // getrandom may return fewer bytes than asked for, so the loop goes on from where it stopped.
    got += static_cast<size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(24);
  for (unsigned char c : b) {
    s.push_back(hex[c >> 4]);
    s.push_back(hex[c & 15]);
  }
  return s;
}

std::optional<std::string> decodeOSC52(std::string_view payload) {
  if (payload.empty()) return std::string();
  auto d = base::DecodeBase64(payload);
  if (!d) {
    // Unpadded: strip any trailing '=' and pad the data to whole quads.
    std::string_view raw = payload;
    while (!raw.empty() && raw.back() == '=') raw.remove_suffix(1);
    // Line breaks are left out of the count because they carry no data; counting them would give
    // the wrong padding.
    size_t n = 0;
    for (char c : raw)
      if (c != '\r' && c != '\n') ++n;
    // One character left over holds 6 bits, too few for a byte, so no padding can make it valid.
    if (n % 4 == 1) return std::nullopt;
    std::string padded(raw);
    // For "aGk", n is 3 and one '=' is added; for n of 4 the outer modulo turns 4 into 0 and adds
    // none.
    padded.append((4 - n % 4) % 4, '=');
    d = base::DecodeBase64(padded);
    if (!d) return std::nullopt;
  }
  return base::utf::ToValid(*d);
}

snapshotFilter::snapshotFilter(std::string_view token, Restore restore) : restore_(std::move(restore)) {
  // The 2 stands for the leading ESC and the closing ';'. With a 24-digit token the head is 2 + 16
  // + 24 = 42 bytes.
  head_.reserve(2 + kSnapshotPrefix.size() + token.size());
  head_.push_back(ESC);
  head_.append(kSnapshotPrefix);
  head_.append(token);
  head_.push_back(';');
}

void snapshotFilter::reset() {
  state_ = 0;
  held_ = 0;
  body_.clear();
  data_.clear();
  over_ = false;
  ready_.reset();
}

std::optional<std::string> snapshotFilter::takeReady() {
  auto r = std::move(ready_);
  // Moving out of an optional leaves it engaged, so without this reset the same snapshot would
  // seem ready again.
  ready_.reset();
  return r;
}

bool snapshotFilter::message(std::string_view body) {
  if (body == "begin") {
    data_.clear();
    over_ = false;
    return false;
  }
  if (body == "end") {
    // over_ is not cleared here: after a bad chunk, data stays ignored until the next begin, even
    // past this end.
    if (!over_ && !data_.empty()) ready_ = std::move(data_);
    data_.clear();
    return ready_.has_value();
  }
  constexpr std::string_view data = "data;";
  if (body.size() > data.size() && body.substr(0, data.size()) == data) {
    auto chunk = base::DecodeBase64(body.substr(data.size()));
    if (chunk && data_.size() + chunk->size() <= kSnapshotDataMax) {
      if (!over_) data_.append(*chunk);
    } else {
      // A chunk that does not decode, or that would pass the size limit, spoils the whole
      // snapshot, so a partial screen is never restored.
      over_ = true;
    }
  }
  return false;
}

std::string_view snapshotFilter::feed(std::string& out, std::string_view in) {
  size_t i = 0;
  while (i < in.size()) {
    switch (state_) {
      case 0: {
        const void* p = std::memchr(in.data() + i, ESC, in.size() - i);
        if (!p) {
          out.append(in.substr(i));
          return {};
        }
        size_t at = static_cast<const char*>(p) - in.data();
        out.append(in.substr(i, at - i));
        state_ = 1;
        held_ = 1;
        i = at + 1;
        break;
      }
      case 1:
        if (in[i] == head_[held_]) {
          ++held_;
          ++i;
          if (held_ == head_.size()) {
            state_ = 2;
            held_ = 0;
            body_.clear();
          }
        } else {
          // The current byte is not consumed: state 0 looks at it again, so an ESC here can start
          // a new match.
          out.append(head_, 0, held_);
          held_ = 0;
          state_ = 0;
        }
        break;
      case 2: {
        const void* p = std::memchr(in.data() + i, ESC, in.size() - i);
        size_t end = p ? static_cast<const char*>(p) - in.data() : in.size();
        // Bytes past the limit are swallowed but not stored, which bounds memory while the filter
        // still looks for the ending ESC.
        if (body_.size() < kSnapshotBodyMax)
          body_.append(in.substr(i, std::min(end - i, kSnapshotBodyMax - body_.size())));
        i = end;
        if (p) {
          state_ = 3;
          ++i;
        }
        break;
      }
      case 3: {
        state_ = 0;
        if (in[i] == '\\') ++i;  // any other byte is read again as output
        bool ready = message(body_);
        body_.clear();
        // The snapshot stays in ready_ and the caller collects it with takeReady; restoring now
        // would put it ahead of output that came before it.
        if (ready && !out.empty()) return in.substr(i);
        if (ready) {
          auto snap = takeReady();
          if (restore_) restore_(std::move(*snap));
        }
        break;
      }
    }
  }
  return {};
}

osc52Filter::osc52Filter(Write write) : write_(std::move(write)) {}

void osc52Filter::reset() {
  state_ = 0;
  held_.clear();
  body_.clear();
  over_ = false;
}

void osc52Filter::dispatch() {
  state_ = 0;
  std::string body = std::move(body_);
  body_.clear();
  if (over_ || !write_) return;
  // The body is what follows "52;", so "c;aGk=" splits into the selection "c" and the payload
  // "aGk=".
  size_t semi = body.find(';');
  if (semi == std::string::npos) return;
  std::string_view payload = std::string_view(body).substr(semi + 1);
  if (payload == "?") return;  // a read request: never answered
  if (auto text = decodeOSC52(payload)) write_(std::move(*text));
}

void osc52Filter::feed(std::string& out, std::string_view in) {
  static constexpr std::string_view prefix = "52;";
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    switch (state_) {
      case 0: {
        const void* p = std::memchr(in.data() + i, ESC, in.size() - i);
        if (!p) {
          out.append(in.substr(i));
          return;
        }
        size_t at = static_cast<const char*>(p) - in.data();
        out.append(in.substr(i, at - i));
        held_.assign(1, ESC);
        state_ = 1;
        i = at + 1;
        break;
      }
      case 1:
        if (c == ']') {
          held_.push_back(c);
          state_ = 2;
          ++i;
        } else {
          out.append(held_);
          held_.clear();
          state_ = 0;
        }
        break;
      case 2:
        // held_ starts at two bytes, ESC and ']', so size 2 compares with '5', 3 with '2' and 4
        // with ';'. Five held bytes complete the prefix.
        if (c == prefix[held_.size() - 2]) {
          held_.push_back(c);
          ++i;
          if (held_.size() == 5) {
            held_.clear();
            body_.clear();
            over_ = false;
            state_ = 3;
          }
        } else {
          out.append(held_);
          held_.clear();
          state_ = 0;
        }
        break;
      case 3: {
        size_t j = i;
        while (j < in.size() && in[j] != BEL && in[j] != CAN && in[j] != SUB && in[j] != ESC) ++j;
        if (!over_) {
          size_t n = j - i;
          if (body_.size() + n > kOSC52BodyMax) {
            over_ = true;
            // Swapping with an empty string gives the memory back, which clear() need not do;
            // over_ then keeps further bytes from being stored.
            std::string().swap(body_);
          } else {
            body_.append(in.substr(i, n));
          }
        }
        i = j;
        if (i == in.size()) break;
        c = in[i++];
        if (c == BEL) {
          dispatch();
        } else if (c == ESC) {
          state_ = 4;
        } else {  // CAN or SUB cancels the sequence
          body_.clear();
          state_ = 0;
        }
        break;
      }
      case 4:
        // The ESC ends the body whatever byte follows. dispatch sets state_ to 0, so it must run
        // before the branch below sets it to 1 for an ESC that may open another sequence.
        dispatch();
        if (c == '\\') {
          ++i;
        } else {
          held_.assign(1, ESC);
          state_ = 1;
        }
        break;
    }
  }
}

}  // namespace nadro::screens::session
