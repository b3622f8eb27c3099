/*
 * Adapts the gateway client and the transcript runtime to the interfaces the session screen works
 * with. Calls from the screen pass through thin wrappers that rearrange arguments and hand errors
 * back; a few also reshape the outcome, such as a refused answer form that becomes false, or a
 * file that is read piece by piece into an upload. The client wrapper owns its copy of the client,
 * so changing host means making another wrapper. The transcript wrappers keep no state of their
 * own: they share a session with the runtime, which is held by reference.
 */
#include "internal/wire/session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal/gateway/composer.h"
#include "internal/gateway/files.h"
#include "internal/gateway/workspace.h"

namespace nadro::wire {

namespace ss = screens::session;

namespace {

// No method here assigns to the client after construction, so the host a request goes to is
// settled when the wrapper is made.
class clientGateway final : public ss::Gateway {
 public:
  explicit clientGateway(gateway::Client c) : c_(std::move(c)) {}

  // Gives a new gateway and leaves this one as it was, so a caller still holding the old one keeps
  // its host.
  std::shared_ptr<ss::Gateway> For(const std::string& host) const override {
    return std::make_shared<clientGateway>(c_.For(host));
  }
  // The reference points into this gateway and is good only as long as the gateway lives.
  const std::string& Host() const override { return c_.Host; }

  base::Error SendPrompt(const base::Context& ctx, const std::string& sessionID, const std::string& source,
                         const std::string& text, const std::optional<ss::PaneTarget>& pane, const std::string& mux,
                         const std::optional<ss::PromptInput>& input) override {
    return c_.SendPrompt(ctx, sessionID, source, text, pane, mux, input);
  }
  base::Error SendPromptToPane(const base::Context& ctx, const std::string& source, const ss::PaneTarget& pane,
                               const std::string& mux, const std::string& text,
                               const std::optional<ss::PromptInput>& input) override {
    // The target is taken apart into pane and tab, and mux goes before the text here. All four are
    // strings, so a swapped pair would still compile.
    return c_.SendPromptToPane(ctx, source, pane.Pane, pane.Tab, mux, text, input);
  }
  base::Error PasteImage(const base::Context& ctx, const ss::PromptImage& img, const std::string& source,
                         const std::string& sessionID, const ss::PaneTarget& pane, const std::string& mux) override {
    // The image data goes on exactly as the screen holds it, with no encoding step here; session
    // and pane are both passed, and either may be the one that is filled.
    return c_.PasteImage(ctx, img.Data, img.MimeType, source, sessionID, pane.Pane, pane.Tab, mux);
  }
  base::Error SendKeys(const base::Context& ctx, const std::string& source, const std::string& sessionID,
                       const std::vector<std::string>& keys) override {
    return c_.SendKeys(ctx, source, sessionID, keys);
  }
  base::Error AnswerQuestions(const base::Context& ctx, const std::string& source, const std::string& sessionID,
                              const std::vector<ss::QuestionAnswer>& answers,
                              const hook::gatewayapi::PendingPrompt& prompt) override {
    return c_.AnswerQuestions(ctx, source, sessionID, answers, prompt);
  }
  base::Error AnswerPlan(const base::Context& ctx, const std::string& source, const std::string& sessionID,
                         const ss::PlanAnswer& a) override {
    return c_.AnswerPlan(ctx, source, sessionID, a);
  }
  // Builds an address from the client without a context or an error to return, unlike the requests
  // around it.
  std::string FilesDownloadURL(const std::string& path) const override { return gateway::FilesDownloadURL(c_, path); }
  base::Error AnswerApproval(const base::Context& ctx, const std::string& source, const std::string& sessionID,
                             const std::string& actionID, const std::string& decision) override {
    return c_.AnswerApproval(ctx, source, sessionID, actionID, decision);
  }
  // Has three outcomes: true when the daemon took the answers, false when it does not support this
  // form, and an error for any other failure. The caller can fall back to a prompt on false; on an
  // error it must not take the answers as refused for their form.
  base::Result<bool> AnswerAsyncQuestions(const base::Context& ctx, const std::string& source,
                                          const std::string& sessionID, const std::vector<ss::AsyncQuestion>& questions,
                                          const std::vector<ss::AsyncAnswer>& answers) override {
    base::Error err = c_.AnswerAsyncQuestions(ctx, source, sessionID, questions, answers);
    if (!err) return true;
    // Null when the failure is of another type; such an error is returned as it is.
    const gateway::ActionError* ae = base::As<gateway::ActionError>(err);
    if (ae && ae->Unsupported) return false;
    return err;
  }
  base::Result<bool> Rewind(const base::Context& ctx, const std::string& source, const std::string& sessionID,
                            const std::string& promptText, int64_t occurrence, int64_t promptsAfter,
                            const std::string& restore) override {
    return c_.Rewind(ctx, source, sessionID, promptText, occurrence, promptsAfter, restore);
  }
  // Keeps the version string alone from the daemon's reply.
  base::Result<std::string> DaemonVersion(const base::Context& ctx) override {
    auto v = c_.Version(ctx);
    if (!v.ok()) return v.error();
    return v->Version;
  }
  base::Result<std::string> Upload(const base::Context& ctx, const std::string& name, const std::string& bytes,
                                   const std::string& daemonVersion) override {
    return c_.Upload(ctx, name, bytes, daemonVersion);
  }
  // Streams the file instead of loading it whole: the client calls the reader for the next piece
  // until it returns 0. The size is the caller's and is not compared with the file here.
  base::Result<std::string> UploadFile(const base::Context& ctx, const std::string& name, const std::string& path,
                                       int64_t size) override {
    // The reader below holds this pointer too, so the file stays open for as long as the reader
    // exists and is closed with the last holder.
    auto f = std::shared_ptr<std::FILE>(std::fopen(path.c_str(), "rb"), [](std::FILE* f) {
      // A shared_ptr made from a null pointer with a deleter still calls the deleter, and fclose
      // must not be given null, so a failed open needs this check.
      if (f) std::fclose(f);
    });
    // The message starts with the path, for example "/tmp/x: No such file or directory".
    if (!f) return base::Error::New(path + ": " + std::strerror(errno));
    return c_.UploadReader(
        ctx, name,
        [f](char* buf, size_t n) -> base::Result<size_t> {
          size_t k = std::fread(buf, 1, n, f.get());
          // fread returns 0 both at the end and on a failure. Without ferror a failing read would
          // look like the end of the file. Bytes read before a failure are still handed over
          // first.
          if (k == 0 && std::ferror(f.get())) return base::Error::New("read failed");
          return k;  // 0 at the end
        },
        size);
  }
  base::Result<std::vector<hook::gatewayapi::ComposerSuggestion>> Suggestions(
      const base::Context& ctx, const std::string& source, const std::string& sessionID, const std::string& kind,
      const std::string& query, int64_t limit) override {
    return gateway::SessionSuggestions(c_, ctx, source, sessionID, kind, query, limit);
  }
  base::Result<std::optional<hook::gatewayapi::SessionOptions>> SessionOptions(
      const base::Context& ctx, const std::string& source, const std::string& sessionID) override {
    return gateway::SessionOptionsFor(c_, ctx, source, sessionID);
  }
  ss::VersionProbe CheckHostVersion(const base::Context& ctx) override {
    gateway::HostVersionCheck c = c_.CheckHostVersion(ctx);
    // The screen learns whether the host could not be reached, plus the detail text; every other
    // state counts as reachable here.
    return {c.State == gateway::HostVersionState::kUnreachable, c.Detail};
  }
  base::Result<std::vector<hook::gatewayapi::WorkspacePane>> Panes(const base::Context& ctx,
                                                                  const std::string& groupID,
                                                                  const std::string& childID,
                                                                  const std::string& mux) override {
    return gateway::Panes(c_, ctx, groupID, childID, mux);
  }
  std::string BlobURL(const std::string& source, const std::string& sessionID, int64_t line, int64_t block,
                      const std::string& agent) const override {
    // Line and block together name one image in the transcript, and the gateway takes them as a
    // pair.
    return gateway::TranscriptBlobURL(c_, source, sessionID, gateway::ImageRef{line, block}, agent);
  }
  std::string FileURL(const std::string& path) const override { return gateway::TranscriptFileURL(c_, path); }
  base::Error FocusNode(const base::Context& ctx, const std::string& workspaceID, const std::string& tabID,
                        const std::string& session, const std::string& window, const std::string& paneID,
                        bool allowParentFallback, const std::string& mux) override {
    return gateway::FocusWorkspace(c_, ctx, workspaceID, tabID, session, window, paneID, allowParentFallback, mux);
  }

 private:
  gateway::Client c_;
};

// Forwards to a session of the runtime and shares its ownership. Two wrappers around the same
// session see the same content, so dropping one loses nothing.
class transcript final : public ss::Transcript {
 public:
  explicit transcript(std::shared_ptr<gateway::TranscriptSession> s) : s_(std::move(s)) {}
  logic::TranscriptResult Snapshot() override { return s_->Snapshot(); }
  std::function<void()> Subscribe(std::function<void()> listener) override {
    return s_->Subscribe(std::move(listener));
  }
  void AppendEcho(const std::string& text) override { s_->AppendEcho(text); }
  bool RewindTo(const std::string& messageID) override { return s_->RewindTo(messageID); }
  void Reset() override { s_->Reset(); }
  void Resume() override { s_->Resume(); }
  void LoadOlder() override { s_->LoadOlder(); }
  void SetHostCapabilities(const std::vector<std::string>& caps, bool known) override {
    s_->SetHostCapabilities(caps, known);
  }

 private:
  std::shared_ptr<gateway::TranscriptSession> s_;
};

// Hands out transcripts by tab, host, mux, source, session and agent, leaving it to the runtime
// which session that is.
class transcripts final : public ss::Transcripts {
 public:
  explicit transcripts(gateway::TranscriptSessions& rt) : rt_(rt) {}
  std::shared_ptr<ss::Transcript> For(const std::string& tab, const std::string& host, const std::string& mux,
                                      const std::string& source, const std::string& session,
                                      const std::string& agent) override {
    // A null session stays null, so the caller can test for it; wrapped, it would crash at the
    // first call. Each call makes a new wrapper, so two results for the same session are not the
    // same pointer.
    auto s = rt_.For(tab, host, mux, source, session, agent);
    return s ? std::make_shared<transcript>(std::move(s)) : nullptr;
  }
  void ReleaseTab(const std::string& tab) override { rt_.ReleaseTab(tab); }
  void DisposeAll() override { rt_.DisposeAll(); }

 private:
  gateway::TranscriptSessions& rt_;
};

}  // namespace

std::shared_ptr<ss::Gateway> NewSessionGateway(gateway::Client client) {
  return std::make_shared<clientGateway>(std::move(client));
}

std::shared_ptr<ss::Transcripts> NewSessionTranscripts(gateway::TranscriptSessions& rt) {
  return std::make_shared<transcripts>(rt);
}

}  // namespace nadro::wire
