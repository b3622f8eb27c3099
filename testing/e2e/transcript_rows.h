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

// One tmux window running claude in session s1, titled title, in the
// folder cwd.
inline std::string folderTree(const std::string& title, const std::string& cwd) {
  return R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
         R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
         R"("title":")" +
         title + R"(","cwd":")" + cwd + R"(","paneCount":1,)"
         R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";
}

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

// A tool call row of the given tool, input and result members.
inline std::string toolRow(const std::string& id, const std::string& tool, const std::string& input,
                           const std::string& more = "") {
  return R"({"kind":"tool-call","id":")" + id + R"(","createdAt":1700000000500,"tool":{"toolUseId":"t)" + id +
         R"(","name":")" + tool + R"(","input":)" + input + R"(,"state":"completed","result":"ok")" + more +
         R"(,"children":[],"rev":1}})";
}

// The last reply of the rich transcript: longer than a row's accessible
// name (200 characters), with a code block and a table.
inline constexpr char kRichLastReply[] =
    "Fixed it: the session store kept the expiry in seconds while the handler compared it with "
    "milliseconds, so every cookie looked expired a thousand times too early and the login bounced "
    "straight back to the form after the refresh.\n\n```go\nreturn now.UnixMilli() > s.ExpiryMs\n```\n\n"
    "| Case | Before | After |\n|---|---|---|\n| fresh cookie | expired | valid |\n";

// 2,000 rows in turns of ten: a prompt (rows 40, 90, … a shell command failing
// with exit 2, every 30th with a picture: line = row, block 0), thinking,
// two reads and an edit of twelve lines (one file card with its diff; the
// newest turn writes a file of those lines instead), two
// shell runs (one shell card), a task notification or a short reply, and a
// reply with a code block and a table. The newest turn's prompt is the
// shell command and its last reply kRichLastReply.
inline std::vector<std::string> richTranscript() {
  std::vector<std::string> rows;
  for (int i = 0; i < 2000; i++) {
    const std::string n = std::to_string(i), id = "r" + n;
    switch (i % 10) {
      case 0:
        if (i % 50 == 40)
          rows.push_back(R"({"kind":"user-text","id":")" + id +
                         R"(","createdAt":1700000000000,"text":"!make test","shell":{"command":"make test",)"
                         R"("state":"completed","output":"FAIL auth 0.4s\n","exitCode":2}})");
        else if (i % 30 == 0)
          rows.push_back(userRow(id, "Look at this screen, turn " + n,
                                 R"(,"images":[{"line":)" + n +
                                     R"(,"block":0,"mediaType":"image/png","width":400,"height":300}])"));
        else
          rows.push_back(userRow(id, "Turn " + n + ": the login check still fails after the cookie refresh."));
        break;
      case 1:
        rows.push_back(R"({"kind":"agent-text","id":")" + id +
                       R"(","createdAt":1700000000200,"isThinking":true,"text":"Thought )" + n +
                       R"(: the expiry is compared in two places. The session store keeps seconds while the )"
                       R"(handler reads milliseconds, so the cookie looks expired a thousand times too early."})");
        break;
      case 2:
      case 3:
        rows.push_back(toolRow(id, "Read", R"({"file_path":"/src/app/auth/file)" + std::to_string(i % 10) + R"(.go"})"));
        break;
      case 4: {
        std::string oldS, newS;
        for (int k = 0; k < 12; k++) {
          oldS += "if now.Unix() > s.Expiry" + std::to_string(k) + " { return errExpired }\\n";
          newS += "if now.UnixMilli() > s.ExpiryMs" + std::to_string(k) + " { return errExpired }\\n";
        }
        if (i == 1994)
          rows.push_back(toolRow(id, "Write", R"({"file_path":"/src/app/auth/expiry.go","content":")" + newS + "\"}"));
        else
          rows.push_back(toolRow(
              id, "Edit",
              R"({"file_path":"/src/app/auth/session.go","old_string":")" + oldS + R"(","new_string":")" + newS + "\"}"));
        break;
      }
      case 5:
      case 6:
        rows.push_back(toolRow(id, "Bash", R"({"command":"go test ./auth/... -run TestExpiry)" + n + "\"}",
                               R"(,"resultMeta":{"stdout":"ok  app/auth 0.41s\n"})"));
        break;
      case 7:
        if (i % 40 == 7) {
          rows.push_back(R"({"kind":"task-notification","id":")" + id +
                         R"(","createdAt":1700000000800,"status":"completed","summary":"Background tests )"
                         R"(finished","result":"all green"})");
          break;
        }
        [[fallthrough]];
      case 8:
        rows.push_back(agentRow(id, "Checked the callers of turn " + n + "."));
        break;
      default: {
        std::string text = i == 1999 ? std::string(kRichLastReply)
                                     : "Fixed in turn " + n + ":\n\n```go\nreturn now.UnixMilli() > s.ExpiryMs\n```\n";
        std::string quoted;
        for (char ch : text) quoted += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        rows.push_back(agentRow(id, quoted));
      }
    }
  }
  return rows;
}

}  // namespace testkit::e2e
