#include "internal/screens/rail/diffview.h"

#include <cmath>
#include <ctime>

#include "internal/screens/rail/rail.h"
#include "internal/screens/rail/view.h"

namespace nadro::screens::rail {

namespace {

constexpr float kHeader = 52, kHandle = 6, kFilesLeast = 96, kHistoryFloor = 120;

// Reads n digits at s[i]; false when any is not a digit.
bool digits(std::string_view s, size_t i, size_t n, int& out) {
  if (i + n > s.size()) return false;
  out = 0;
  for (size_t k = i; k < i + n; k++) {
    if (s[k] < '0' || s[k] > '9') return false;
    out = out * 10 + (s[k] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<std::string> localCommitTime(std::string_view s) {
  int Y, M, D, h, m, sec;
  if (!digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, m) ||
      s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (M < 1 || M > 12 || D < 1 || D > kDays[M - 1] + (M == 2 && leap(Y)) || h > 23 || m > 59 || sec > 59)
    return std::nullopt;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t j = i + 1;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') j++;
    if (j == i + 1) return std::nullopt;
    i = j;
  }
  int64_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset = (s[i] == '-' ? -1 : 1) * (int64_t(oh) * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // Four-digit years keep every value far inside 64 bits and time_t.
  int64_t unix = daysFromCivil(Y, M, D) * 86400 + int64_t(h) * 3600 + m * 60 + sec - offset;
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld/%d/%d %02d:%02d:%02d", static_cast<long long>(tm.tm_year) + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf);
}

std::string commitHoverText(const hook::gatewayapi::HistoryEntry& e) {
  std::string out = plain(e.Subject) + "\n" + plain(e.Author);
  if (auto t = localCommitTime(e.CommittedAt)) out += " · " + *t;
  return out;
}

void Rail::noteDiffBody(float height) {
  if (!(height > 0)) return;
  maxHistory_ = std::max(height - kFilesLeast - kHeader - kHandle, kHistoryFloor);
}

float Rail::historyHeight() const { return std::min(static_cast<float>(history_->Value()), maxHistory_); }

void Rail::historyFrame(bool dragged, double dy) {
  if (!dragged) {
    if (!histDrag_) return;
    histDrag_ = false;
    history_->End();
    return;
  }
  if (!histDrag_) {
    histDrag_ = true;
    histAcc_ = 0;
    history_->Begin(0, 0);
  }
  histAcc_ += dy;
  history_->Move(histAcc_);
}

}  // namespace nadro::screens::rail
