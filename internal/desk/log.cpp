/*
 * Formats a message as one line stamped with local time and writes it to standard error, flushed
 * at once.
 */
#include "internal/desk/log.h"

#include <cstdio>

namespace nadro::desk {

std::string LogLine(std::time_t t, std::string_view message) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = fmt::format("{} {}", stamp, message);
  // A message already ending in a newline gets no second one.
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

void Log(std::string_view message) {
  std::string line = LogLine(std::time(nullptr), message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace nadro::desk
