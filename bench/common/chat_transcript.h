// The benchmarks' chat transcript: 2,000 rows in turns of ten (prompts,
// some with pictures, shell commands with their exit lines, thinking, reads
// and edits, shell runs, replies with code blocks and tables, task
// notifications), its pictures, and the same texts as one HTML page for
// the outside reference.
#pragma once

#include <png.h>
#include <fmt/format.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "hook/transcript/jsonx/jsonx.h"

namespace benchcommon {

// The default number of rows for ChatPageHTML, making 200 turns of ten. ChatRowJSON doesn't check
// its index against it, so the caller's loop sets the end.
inline constexpr int kChatRows = 2000;

// s as a JSON string.
inline std::string ChatQuoted(const std::string& s) {
  std::string out;
  // AppendQuoted writes the surrounding quotes as well as the escapes, so the row templates leave
  // a bare {} where its result goes. Quotes added around that {} would break the JSON.
  hook::transcript::jsonx::AppendQuoted(out, s);
  return out;
}

// One row of the transcript (a JSON object as the daemon sends it), by its
// place: turns of ten rows.
inline std::string ChatRowJSON(int i) {
  const std::string id = "r" + std::to_string(i);
  // The row depends on i alone, so repeated runs get the same transcript. The remainder picks the
  // place in the turn: row 34 has remainder 4 and is an edit. i must not be negative, as a
  // negative remainder would end in the default case.
  switch (i % 10) {
    case 0:
      // This test comes before the one for 30 because some rows pass both: row 150 is a shell
      // command, not a picture. The exit code is 0 at multiples of 100 and 2 at the fifties
      // between, so row 100 gives 0 and row 150 gives 2. ChatPageHTML tests in the same order and
      // must keep doing so for its rows to match.
      if (i % 50 == 0)
        return fmt::format(R"({{"kind":"user-text","id":"{}","createdAt":1,"text":"!make test","shell":)"
                           R"({{"command":"make test","state":"completed","output":"ok  all 42 tests\n","exitCode":{}}}}})",
                           id, i % 100 == 0 ? 0 : 2);
      // Here i is already a multiple of ten, so this takes every third turn except those claimed
      // above: 30, 60, 90 and 120, but not 150. The stated width and height are those
      // ChatPicturePNG draws; change them together.
      if (i % 30 == 0)
        return fmt::format(R"({{"kind":"user-text","id":"{}","createdAt":1,"text":"Look at this screen, turn {}",)"
                           R"("images":[{{"line":{},"block":0,"mediaType":"image/png","width":1200,"height":800}}]}})",
                           id, i, i);
      return fmt::format(R"({{"kind":"user-text","id":"{}","createdAt":1,"text":{}}})", id,
                         ChatQuoted(fmt::format("Turn {}: the login check still fails after the cookie refresh; find where "
                                       "the expiry is compared and fix it.",
                                       i)));
    case 1:
      return fmt::format(R"({{"kind":"agent-text","id":"{}","createdAt":1,"isThinking":true,"text":{}}})", id,
                         ChatQuoted("The expiry is compared in two places. The session store keeps seconds while the "
                           "handler reads milliseconds, so the cookie looks expired a thousand times too early."));
    case 2:
    case 3:
      return fmt::format(
          R"({{"kind":"tool-call","id":"{}","createdAt":1,"tool":{{"toolUseId":"t{}","name":"Read","input":{{"file_path":"/src/app/auth/file{}.go"}},"state":"completed","result":"package auth\n","children":[],"rev":1}}}})",
          id, i, i % 7);
    case 4: {
      // Twelve old and twelve new lines, numbered by k so that no two in a string are equal. They
      // hold real tabs and newlines, which ChatQuoted must escape before they go into the JSON.
      std::string oldS, newS;
      for (int k = 0; k < 12; k++) {
        oldS += fmt::format("\tif now.Unix() > s.Expiry{} {{ return errExpired }}\n", k);
        newS += fmt::format("\tif now.UnixMilli() > s.ExpiryMs{} {{ return errExpired }}\n", k);
      }
      return fmt::format(
          R"({{"kind":"tool-call","id":"{}","createdAt":1,"tool":{{"toolUseId":"t{}","name":"Edit","input":{{"file_path":"/src/app/auth/session.go","old_string":{},"new_string":{}}},"state":"completed","result":"ok","children":[],"rev":1}}}})",
          id, i, ChatQuoted(oldS), ChatQuoted(newS));
    }
    case 5:
    case 6:
      // In this raw string \t and \n stay as a backslash and a letter, which the JSON reader
      // decodes. Text given to ChatQuoted holds the real characters instead.
      return fmt::format(
          R"({{"kind":"tool-call","id":"{}","createdAt":1,"tool":{{"toolUseId":"t{}","name":"Bash","input":{{"command":"go test ./auth/... -run TestExpiry{}"}},"state":"completed","result":"ok","resultMeta":{{"stdout":"ok  \tapp/auth\t0.41s\n"}},"children":[],"rev":1}}}})",
          id, i, i);
    case 7:
      // With i % 10 already 7, this holds in every fourth turn: rows 7, 47 and 87. The other
      // sevenths rows fall through to the short reply.
      if (i % 40 == 7)
        return fmt::format(
            R"({{"kind":"task-notification","id":"{}","createdAt":1,"status":"completed","summary":"Background tests finished","result":"all green"}})",
            id);
      [[fallthrough]];
    case 8:
      return fmt::format(R"({{"kind":"agent-text","id":"{}","createdAt":1,"text":{}}})", id,
                         ChatQuoted("Checked the callers; only the handler reads the stored value directly."));
    default:
      // The reply passes through fmt::format first to insert the turn, so the braces of its Go
      // code are doubled there. The quoted result is then an argument of the outer format, which
      // doesn't scan it for braces again.
      return fmt::format(
          R"({{"kind":"agent-text","id":"{}","createdAt":1,"text":{}}})", id,
          ChatQuoted(fmt::format("Fixed in turn {}. The store now keeps **milliseconds**:\n\n```go\nfunc (s *Session) Expired(now "
                        "time.Time) bool {{\n\treturn now.UnixMilli() > s.ExpiryMs\n}}\n```\n\n| Case | Before | After "
                        "|\n|---|---|---|\n| fresh cookie | expired | valid |\n| day-old cookie | expired | expired |\n\nThe "
                        "tests pass.",
                        i)));
  }
}

// A 1200 × 800 PNG in a few bands of colour.
inline std::string ChatPicturePNG(int seed) {
  const int w = 1200, h = 800;
  std::vector<uint8_t> pix(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pix[(size_t(y) * w + x) * 4];
      // The red value steps every 100 pixels, giving twelve bands that the seed shifts. The cast
      // wraps at 256: with seed 0, x = 700 gives 7 * 40 = 280, stored as 24.
      p[0] = uint8_t((x / 100 + seed) * 40);
      p[1] = uint8_t(y / 4);
      p[2] = uint8_t(seed * 17);
      p[3] = 255;
    }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer, this call only finds the size needed. The second call writes into a string of
  // that size and sets size to the bytes written, to which the string is then cut. Either failure
  // returns an empty string.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, pix.data(), 0, nullptr)) return "";
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, pix.data(), 0, nullptr)) return "";
  out.resize(size);
  return out;
}

// The transcript as an HTML page: the same texts in a centred column, in a
// scroller #list of 1440 × 900 CSS pixels; tail follows the scroller (the
// page's script and its end). rows: how many of the transcript's rows (0:
// the page without a transcript).
inline std::string ChatPageHTML(const std::string& tail, int rows = kChatRows) {
  // Works one character at a time, so the & of an entity it has just written isn't escaped again.
  // Quotes pass unchanged, which suits text between tags but not attribute values.
  auto esc = [](const std::string& s) {
    std::string o;
    for (char ch : s) {
      if (ch == '<') o += "&lt;";
      else if (ch == '&') o += "&amp;";
      else if (ch == '>') o += "&gt;";
      else o += ch;
    }
    return o;
  };
  std::ostringstream o;
  o << "<!DOCTYPE html><html><head><style>"
       "body{margin:0;font:13px sans-serif;background:#111;color:#ddd}"
       "#list{height:900px;width:1440px;overflow-y:auto}"
       ".col{width:720px;margin:0 auto}.u{margin:12px 0 12px auto;max-width:560px;background:#234;border-radius:12px;"
       "padding:8px 12px}.a{margin:12px 0}.t{color:#888;font-style:italic}.card{border:1px solid #444;"
       "border-radius:8px;padding:6px 10px;margin:8px 0}pre{background:#000;padding:8px;border-radius:6px}"
       "table{border-collapse:collapse}td,th{border:1px solid #444;padding:2px 8px}"
       ".img{width:240px;height:160px;background:linear-gradient(90deg,#a33,#3a3);border-radius:8px}"
       "</style></head><body><div id=\"list\"><div class=\"col\">";
  for (int i = 0; i < rows; ++i) {
    switch (i % 10) {
      case 0:
        if (i % 50 == 0)
          o << "<div class=\"u\"><code>$ make test</code><div>exit " << (i % 100 == 0 ? 0 : 2) << "</div></div>";
        else if (i % 30 == 0)
          o << "<div class=\"u\"><div class=\"img\"></div>Look at this screen, turn " << i << "</div>";
        else
          o << "<div class=\"u\">Turn " << i
            << ": the login check still fails after the cookie refresh; find where the expiry is compared and fix "
               "it.</div>";
        break;
      case 1:
        o << "<div class=\"a t\">The expiry is compared in two places. The session store keeps seconds while the "
             "handler reads milliseconds, so the cookie looks expired a thousand times too early.</div>";
        break;
      // One card stands for both reads of the turn, so row 3 adds nothing. The file name comes
      // from the first of them: row 12 gives file5.go.
      case 2:
        o << "<div class=\"card\">Read 2 files · file" << i % 7 << ".go</div>";
        break;
      case 4: {
        o << "<div class=\"card\">Edit session.go <b>+12 −12</b><pre>";
        // The old and new lines alternate here, whereas the JSON row carries them as two separate
        // strings. The count of 12 must agree with the loop in ChatRowJSON and with the card's
        // title.
        for (int k = 0; k < 12; k++)
          o << esc(fmt::format("-\tif now.Unix() > s.Expiry{} {{ return errExpired }}\n+\tif now.UnixMilli() > "
                               "s.ExpiryMs{} {{ return errExpired }}\n",
                               k, k));
        o << "</pre></div>";
        break;
      }
      case 5:
        o << "<div class=\"card\">Ran 2 commands · go test ./auth/... -run TestExpiry" << i << "</div>";
        break;
      case 7:
      case 8:
        o << "<div class=\"a\">Checked the callers; only the handler reads the stored value directly.</div>";
        break;
      case 9:
        o << "<div class=\"a\">Fixed in turn " << i << ". The store now keeps <b>milliseconds</b>:<pre>"
          << esc("func (s *Session) Expired(now time.Time) bool {\n\treturn now.UnixMilli() > s.ExpiryMs\n}")
          << "</pre><table><tr><th>Case</th><th>Before</th><th>After</th></tr><tr><td>fresh cookie</td>"
             "<td>expired</td><td>valid</td></tr><tr><td>day-old cookie</td><td>expired</td><td>expired</td></tr>"
             "</table>The tests pass.</div>";
        break;
      // Rows 3 and 6 end here, already covered by the grouped cards of rows 2 and 5. A full turn
      // of ten rows thus makes eight blocks.
      default:
        break;
    }
  }
  // Closes the column and then #list, so tail lands beside the scroller in the body, and a script
  // in it can already find #list.
  o << "</div></div>" << tail;
  return o.str();
}

}  // namespace benchcommon
