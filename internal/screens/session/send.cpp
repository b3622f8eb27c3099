/*
 * Turns a composed message into gateway calls and, once they succeed, into transcript and UI
 * changes. The closures built by handlers call send, which picks its path in a fixed order: images
 * inside the prompt, then a session, then a bare pane. The first gateway error ends a send and is
 * returned, so no echo or reset follows a failed prompt. Hooks used while sending go through onUI,
 * because send runs on a background thread.
 */
#include "internal/screens/session/send.h"

#include <chrono>

#include "base/unicode.h"
#include "internal/i18n/i18n.h"
#include "internal/screens/session/paste.h"

namespace nadro::screens::session {

namespace {

// An error whose message is the translated text of a key; the key rides
// along as the payload.
base::Error errText(std::string_view key) { return base::Error::WithPayload(ErrText{std::string(key)}, i18n::T(key)); }

// Without an update hook fn is dropped, not run in place. It may run after the caller has
// returned, so it must capture by value.
void onUI(const sendHooks& h, std::function<void()> fn) {
  if (h.update) h.update(std::move(fn));
}

void appendEcho(const chatTarget& t, const std::string& text, const std::vector<std::string>& pasted) {
  std::string echo = echoText(text, pasted);
  if (t.ts && !echo.empty()) t.ts->AppendEcho(echo);
}

// The first word after a leading slash of the trimmed text, or empty.
std::string commandWord(std::string_view trimmed) {
  if (trimmed.empty() || trimmed[0] != '/') return {};
  std::string_view rest = trimmed.substr(1);
  // For "/model fast" this stops at 5 and gives "model". A lone "/" gives an empty word, which
  // send matches to no command.
  size_t end = 0;
  while (end < rest.size() && !base::IsSpace(static_cast<unsigned char>(rest[end]))) ++end;
  return std::string(rest.substr(0, end));
}

}  // namespace

std::string echoText(const std::string& text, const std::vector<std::string>& pasted) {
  std::string out;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    // The separator goes in only once there is text before it: blocks "A", "" and "B" with text
    // "hi" give "A", "B" and "hi" with one blank line between neighbours.
    if (!out.empty()) out += "\n\n";
    out += part;
  };
  for (const auto& p : pasted) add(p);
  add(text);
  return out;
}

// A target with no client, or with neither session nor pane, makes no call and returns the same
// empty error as a success.
base::Error send(const base::Context& ctx, const std::string& text, const std::vector<PromptImage>& images,
                 const std::vector<std::string>& pasted, bool now, const chatTarget& t, const sendHooks& h) {
  if (!t.client) return {};
  PromptInput input{pasted, {}, now};

  // Images inside the prompt.
  if (t.promptImages && !images.empty()) {
    // Guards the dereference of t.pane in the call below, which is made just when the session id
    // is empty.
    if (t.sessionID.empty() && !t.pane) return {};
    input.Images = images;
    base::Error err = t.sessionID.empty()
                          ? t.client->SendPromptToPane(ctx, t.source, *t.pane, t.mux, text, input)
                          : t.client->SendPrompt(ctx, t.sessionID, t.source, text, t.pane, t.mux, input);
    if (err) return err;
    // This path returns before the command checks, so "/new" sent along with prompt images is
    // echoed as plain text.
    if (!text.empty() || !pasted.empty()) appendEcho(t, text, pasted);
    return {};
  }

  if (!t.sessionID.empty()) {
    // Images go ahead of the prompt that refers to them. If the second of three fails, the first
    // has already gone out and the text is not sent.
    for (const auto& img : images) {
      if (base::Error err = t.client->PasteImage(ctx, img, t.source, t.sessionID, PaneTarget{}, t.mux)) return err;
    }
    if (text.empty() && pasted.empty()) return t.client->SendKeys(ctx, t.source, t.sessionID, {"Enter"});
    if (base::Error err = t.client->SendPrompt(ctx, t.sessionID, t.source, text, t.pane, t.mux, input)) return err;
    std::string trimmed(base::TrimSpace(text));
    // The whole trimmed text must match: " /new " resets, "/new x" does not.
    if (pasted.empty() && t.source == "codex" && (trimmed == "/new" || trimmed == "/clear")) {
      if (t.ts) t.ts->Reset();
      // Copied because t is a reference that may be gone when the queued function runs.
      std::string session = t.sessionID;
      onUI(h, [h, session, trimmed] {
        if (h.setReset) h.setReset(session, trimmed);
        if (trimmed == "/new" && h.openTerminal) h.openTerminal();
      });
      return {};
    }
    // A prompt that gets this far during a "/clear" reset ends the reset; the transcript is
    // resumed and this message gets no echo of its own.
    if (t.reset == "/clear") {
      if (t.ts) t.ts->Resume();
      std::string session = t.sessionID;
      onUI(h, [h, session] {
        if (h.clearReset) h.clearReset(session);
      });
      return {};
    }
    if (pasted.empty()) {
      std::string word = commandWord(trimmed);
      for (const auto& c : t.commands) {
        // Names are compared without the slash. A command that does not open the terminal falls
        // through and is echoed like ordinary text.
        if (word.empty() || c.Name != word || !c.OpenTerminalOnRun) continue;
        onUI(h, [h] {
          if (h.openTerminal) h.openTerminal();
        });
        return {};
      }
    }
    appendEcho(t, text, pasted);
    return {};
  }

  if (t.pane) {
    for (const auto& img : images) {
      if (base::Error err = t.client->PasteImage(ctx, img, t.source, "", *t.pane, t.mux)) return err;
    }
    if (text.empty() && pasted.empty())
      return errText("composer.imagesNeedSession");
    if (base::Error err = t.client->SendPromptToPane(ctx, t.source, *t.pane, t.mux, text, input)) return err;
    appendEcho(t, text, pasted);
  }
  return {};
}

base::Error pressEscape(const base::Context& ctx, const chatTarget& t) {
  if (!t.client) return {};
  return t.client->SendKeys(ctx, t.source, t.sessionID, {"Escape"});
}

// Features come in tiers: no client or source gives no handlers, a pane alone gives Send and
// Upload, and a session adds the rest. The closures hold copies, so a changed target, including
// its reset state, needs new handlers.
composer::Handlers handlers(const chatTarget& t, const sendHooks& h) {
  composer::Handlers out;
  if (!t.client || t.source.empty()) return out;
  bool session = !t.sessionID.empty();
  if (session || t.pane) {
    out.Send = [t, h](const base::Context& ctx, const composer::Message& m) {
      onUI(h, [h] {
        if (h.glide) h.glide();
      });
      std::vector<PromptImage> images;
      images.reserve(m.Images.size());
      for (const auto& img : m.Images) images.push_back({img.Data, img.MimeType});
      return send(ctx, m.Text, images, m.PastedText, m.Now, t, h);
    };
    // A chip's file goes as the terminal's pasted files do: streamed from
    // disk to a daemon that takes raw uploads, else read whole up to the
    // old daemons' limit.
    out.Upload = [t](const base::Context& ctx, const std::string& name, const std::string& localPath) {
      // The timeout bounds just the version probe; the upload runs under ctx itself, so a large
      // file is not cut short by it.
      auto [probe, cancel] = base::WithTimeout(ctx, std::chrono::seconds(20));
      auto version = t.client->DaemonVersion(probe);
      cancel();
      if (!version.ok()) return composer::UploadResult{{}, version.error()};
      auto path = uploadPasteFile(*t.client, ctx, {name, localPath, ""}, *version);
      if (!path.ok()) return composer::UploadResult{{}, path.error()};
      return composer::UploadResult{*path, {}};
    };
  }
  if (!session) return out;
  out.Suggest = [t](const base::Context& ctx, const composer::SuggestKind& kind, const std::string& query) {
    auto got = t.client->Suggestions(ctx, t.source, t.sessionID, kind, query, 20);
    return got.ok() ? *got : std::vector<composer::ComposerSuggestion>{};
  };
  out.SessionOptions = [t](const base::Context& ctx) { return t.client->SessionOptions(ctx, t.source, t.sessionID); };
  // Bypasses send, so an option change is neither echoed nor checked for reset commands.
  out.ApplyOption = [t](const base::Context& ctx, const std::string& text) {
    return t.client->SendPrompt(ctx, t.sessionID, t.source, text, std::nullopt, t.mux, std::nullopt);
  };
  // Calls the hook directly, not through onUI, so it runs on whichever thread invokes the handler.
  out.OpenTerminal = [h] {
    if (h.openTerminal) h.openTerminal();
  };
  out.Interrupt = [t, h] {
    if (h.interrupt) h.interrupt(t);
  };
  return out;
}

}  // namespace nadro::screens::session
