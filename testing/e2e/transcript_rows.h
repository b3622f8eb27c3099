// Transcript rows and the workspace tree the chat and session tests serve
// from the test daemon: one tmux window running claude in session s1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit::e2e {

// One tmux window running claude in session s1.
inline constexpr char kTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
    R"("title":"Fix the login bug","cwd":"/src/app","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";

inline constexpr int64_t kUserRowCreatedAt = 1700000000000;

// A prompt row made at createdAt; extra is spliced in as further members
// (it starts with a comma), e.g. the row's pictures.
inline std::string userRow(const std::string& id, const std::string& text, int64_t createdAt = kUserRowCreatedAt,
                           const std::string& extra = "") {
  return R"({"kind":"user-text","id":")" + id + R"(","createdAt":)" + std::to_string(createdAt) + R"(,"text":")" +
         text + "\"" + extra + "}";
}
// A prompt row with further members and the usual creation time.
inline std::string userRow(const std::string& id, const std::string& text, const std::string& extra) {
  return userRow(id, text, kUserRowCreatedAt, extra);
}
inline std::string userRow(const std::string& id, const std::string& text, const char* extra) {
  return userRow(id, text, kUserRowCreatedAt, std::string(extra));
}

inline std::string agentRow(const std::string& id, const std::string& text) {
  return R"({"kind":"agent-text","id":")" + id + R"(","createdAt":1700000001000,"text":")" + text + R"("})";
}

// 2,000 rows, prompts and replies by turns; three replies among the newest
// on screen mention the needle.
inline std::vector<std::string> longTranscript() {
  std::vector<std::string> rows;
  for (int i = 0; i < 2000; i++) {
    std::string n = std::to_string(i);
    if (i % 2 == 0) {
      rows.push_back(userRow("u" + n, "Question number " + n));
    } else {
      bool needle = i == 1993 || i == 1995 || i == 1997;
      rows.push_back(agentRow("a" + n, "Reply number " + n + (needle ? " mentions the needle" : "")));
    }
  }
  return rows;
}

}  // namespace testkit::e2e
