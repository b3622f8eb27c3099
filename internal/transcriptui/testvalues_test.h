// Test helpers: decoded values from JSON text, tool calls and rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "hook/transcript/jsonx/jsonx.h"
#include "hook/transcript/messages.h"

namespace nadro::transcriptui::testvalues {

namespace transcript = hook::transcript;
namespace jsonx = hook::transcript::jsonx;

// JSON text as an ordered value; "" gives absent.
inline jsonx::Value V(std::string_view json) {
  // Lets table cases write "" for a missing input, result or metadata without the decoder being
  // called.
  if (json.empty()) return {};
  base::Result<jsonx::Value> v = jsonx::Decode(json);
  // gtest's ASSERT macros only work in functions returning void, so this uses EXPECT and the next
  // line must still return something when decoding fails.
  EXPECT_TRUE(v.ok()) << json;
  return v.ok() ? v.value() : jsonx::Value();
}

// The same JSON text as a plain table (objects keyed in byte order).
inline jsonx::Value P(std::string_view json) { return jsonx::Plain(V(json)); }

// Builds a call from JSON texts, where an empty result or meta leaves that field absent. The id is
// "tu-" plus the name, so two calls of the same tool share an id unless the test sets one.
inline transcript::TranscriptToolCall Call(std::string name, std::string_view input,
                                           std::string state = "completed",
                                           std::string_view result = "",
                                           std::string_view meta = "", int64_t rev = 1) {
  transcript::TranscriptToolCall c;
  // Must run before name is moved from on the next line.
  c.ToolUseID = "tu-" + name;
  c.Name = std::move(name);
  c.Input = V(input);
  c.State = std::move(state);
  c.Result = V(result);
  c.ResultMeta = V(meta);
  c.Rev = rev;
  return c;
}

// Takes the call by value and moves it into the row, so a test can adjust it first and then hand
// it over.
inline transcript::TranscriptMessagePtr ToolRow(std::string id, transcript::TranscriptToolCall c) {
  auto r = std::make_shared<transcript::TranscriptToolCallMessage>();
  r->ID = std::move(id);
  r->Tool = std::move(c);
  return r;
}

inline transcript::TranscriptMessagePtr UserRow(std::string id, std::string text,
                                                bool echo = false) {
  auto r = std::make_shared<transcript::TranscriptUserTextMessage>();
  r->ID = std::move(id);
  r->Text = std::move(text);
  r->IsLocalEcho = echo;
  return r;
}

inline transcript::TranscriptMessagePtr ShellRow(std::string id, std::string command) {
  auto r = std::make_shared<transcript::TranscriptUserTextMessage>();
  r->ID = std::move(id);
  // The row carries the command twice: in Text behind a "!" and bare in Shell.
  r->Text = "!" + command;
  transcript::TranscriptUserShell shell;
  shell.Command = command;
  shell.State = "completed";
  r->Shell = std::move(shell);
  return r;
}

inline transcript::TranscriptMessagePtr AgentRow(std::string id, std::string text) {
  auto r = std::make_shared<transcript::TranscriptAgentTextMessage>();
  r->ID = std::move(id);
  r->Text = std::move(text);
  return r;
}

// The marker text is fixed, so only the id tells two such rows apart.
inline transcript::TranscriptMessagePtr MarkerRow(std::string id) {
  auto r = std::make_shared<transcript::TranscriptTurnMarkerMessage>();
  r->ID = std::move(id);
  r->Marker = "turn";
  return r;
}

// Works for any type base::json can marshal. A failure is reported and gives "", so the caller's
// own comparison still runs.
template <class T>
std::string J(const T& v) {
  base::Result<std::string> s = base::json::Marshal(v);
  EXPECT_TRUE(s.ok());
  return s.ok() ? s.value() : "";
}

}  // namespace nadro::transcriptui::testvalues
