// The standard error log: each line begins with the local date and time
// ("2006/01/02 15:04:05 "), then the message.
#pragma once

#include <fmt/format.h>

#include <ctime>
#include <string>
#include <string_view>

namespace nadro::desk {

// One line as the log writes it, for the time t.
std::string LogLine(std::time_t t, std::string_view message);

// Writes one line at the current time.
void Log(std::string_view message);

template <typename... A>
void Logf(fmt::format_string<A...> f, A&&... args) {
  Log(fmt::format(f, std::forward<A>(args)...));
}

}  // namespace nadro::desk
