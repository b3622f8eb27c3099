/*
 * Sends a user's actions on an agent session to the gateway as POST requests and turns each reply
 * into success or an ActionError. The Client methods build a JSON or raw body, pass it to do_ with
 * a timeout suited to the action, and then sort the reply: no reply gives unreachable(), an ok
 * status gives the result, and special statuses are tested before the general failed(). Errors
 * carry a key, parameters and perhaps the gateway's own message, from which ActionError::Error()
 * makes the text. Prompts and uploads also adapt to older daemons, by a resend or by another body
 * form.
 */
#include "internal/gateway/actions.h"

#include <cmath>

#include "base/json/json.h"
#include "hook/gatewayapi/gatewayapi.h"
#include "internal/gateway/client.h"
#include "internal/logic/composer.h"

namespace nadro::gateway {

namespace json = base::json;
namespace api = hook::gatewayapi;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

struct KeyFallback {
  std::string_view key;
  const char* text;
};

// Text for each error key when the gateway gave no message. Names in double braces are filled from
// ActionError::Params, so a text with {{status}} or {{max}} needs a builder that sets that
// parameter.
constexpr KeyFallback kKeys[] = {
    {"errors.gatewayUnreachable", "could not reach the gateway"},
    {"errors.hookTooOldSend", "nadro-hook is too old for chat send — update the daemon"},
    {"errors.hookTooOldPaneSend", "nadro-hook is too old for pane-addressed send — update the daemon"},
    {"errors.sendFailed", "send failed ({{status}})"},
    {"errors.noSessionPaste", "no live agent session to paste into"},
    {"errors.paneNoPaste", "that pane cannot take a pasted image"},
    {"errors.pasteFailed", "paste failed ({{status}})"},
    {"errors.uploadFailed", "upload failed"},
    {"errors.uploadFailedStatus", "upload failed ({{status}})"},
    {"errors.uploadTooLargeOldHook",
     "too large for this nadro-hook (max {{max}} MB) — update nadro-hook to send bigger files"},
    {"errors.promptChanged", "the prompt changed — refresh and try again"},
    {"errors.approvalChanged", "the approval changed — it may already be answered"},
    {"errors.approvalFailed", "approval failed ({{status}})"},
    {"errors.answerFailed", "answer failed ({{status}})"},
    {"errors.keysFailed", "keys failed ({{status}})"},
    {"errors.planMenuChanged", "the plan menu changed — refresh and try again"},
    {"errors.planAnswerFailed", "plan answer failed ({{status}})"},
    {"errors.diffStartFailed", "diff start failed ({{status}})"},
    {"errors.diffStartNoUrl", "diff start returned no url"},
    {"errors.filesFailedStatus", "file operation failed ({{status}})"},
    {"errors.rewindFailed", "rewind failed ({{status}})"},
    {"errors.rewindUnsupported", "update nadro-hook to rewind from Nadro"},
};

// The search resumes after the inserted text, so a value that itself contains the placeholder is
// not expanded again and cannot loop. The argument from must not be empty; the caller's has at
// least its braces.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// The body of a prompt: the prompt record's members, then "pastedText" when
// the reference is present (it stands in for the record's own).
struct promptBody {
  // Either SessionID or Pane and Tab address the prompt. The unused ones stay empty and are left
  // out of the JSON, while source and text are written even when empty.
  std::string Source, SessionID, Pane, Tab, Text, TextMode;
  std::vector<api::PromptImage> Images;
  bool SendNow = false;
  std::optional<std::vector<std::string>> PastedText;
  static constexpr auto JsonMembers() {
    return json::Fields("promptBody", json::Field("source", &promptBody::Source),
                        json::Field("sessionId", &promptBody::SessionID, json::omitempty),
                        json::Field("pane", &promptBody::Pane, json::omitempty),
                        json::Field("tab", &promptBody::Tab, json::omitempty),
                        json::Field("text", &promptBody::Text),
                        json::Field("textMode", &promptBody::TextMode, json::omitempty),
                        json::Field("images", &promptBody::Images, json::omitempty),
                        json::Field("sendNow", &promptBody::SendNow, json::omitempty),
                        json::Field("pastedText", &promptBody::PastedText, json::omitabsent));
  }
};

struct questionAnswerItem {
  std::string QuestionID;
  std::vector<int64_t> OptionIndexes;
  // Kept optional because an absent text and an empty one are different messages: AnswerQuestions
  // leaves it out when there is none, AnswerAsyncQuestions sends "".
  std::optional<std::string> Text;
  static constexpr auto JsonMembers() {
    return json::Fields("questionAnswerItem", json::Field("questionId", &questionAnswerItem::QuestionID),
                        json::Field("optionIndexes", &questionAnswerItem::OptionIndexes),
                        json::Field("text", &questionAnswerItem::Text, json::omitabsent));
  }
};

struct questionPromptBody {
  std::string ID, Header, Question;
  bool MultiSelect = false;
  std::vector<std::string> Options;
  static constexpr auto JsonMembers() {
    return json::Fields("QuestionPrompt", json::Field("id", &questionPromptBody::ID),
                        json::Field("header", &questionPromptBody::Header),
                        json::Field("question", &questionPromptBody::Question),
                        json::Field("multiSelect", &questionPromptBody::MultiSelect),
                        json::Field("options", &questionPromptBody::Options));
  }
};

// One shape serves both kinds of question. Async and ToolUseID drop out of the JSON when unset, so
// an answer to a pending prompt has no "async" member and an async answer has no "toolUseId".
struct questionAnswerBody {
  std::string Source, SessionID, ToolUseID;
  std::vector<questionPromptBody> Questions;
  std::vector<questionAnswerItem> Answers;
  bool Async = false;
  static constexpr auto JsonMembers() {
    return json::Fields("questionAnswerBody", json::Field("source", &questionAnswerBody::Source),
                        json::Field("sessionId", &questionAnswerBody::SessionID),
                        json::Field("toolUseId", &questionAnswerBody::ToolUseID, json::omitempty),
                        json::Field("questions", &questionAnswerBody::Questions),
                        json::Field("answers", &questionAnswerBody::Answers),
                        json::Field("async", &questionAnswerBody::Async, json::omitempty));
  }
};

// Standard base64 with padding.
std::string Base64(std::string_view in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Exact output size, counting a started group of three as a full one: 4 bytes give (4 + 2) / 3 *
  // 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The cast to uint8_t comes first so that a byte from 0x80 up does not sign-extend over the
    // other two. "Man" packs to 0x4D616E and gives "TWFu".
    uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  // One or two bytes are left over here. The missing ones count as zero bits and their characters
  // become '=': "Ma" gives "TWE=" and "M" gives "TQ==".
  if (i < in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Shared ending of both upload methods: returns the stored path, or an error for no reply, for a
// refused upload, or for an ok reply that does not confirm success.
base::Result<std::string> UploadOutcome(const base::Result<Reply>& r) {
  if (!r.ok()) return unreachable();
  if (r->ok()) {
    api::UploadResult res;
    // Unmarshal returns an error, so the negation means the body was parsed. The path is used only
    // if the result also reports success; otherwise an ok status still ends as "upload failed".
    if (!json::Unmarshal(r->body, res) && res.Succeeded()) return res.Path;
    return keyed(r->status, "errors.uploadFailed");
  }
  return failed(r->status, r->body, "errors.uploadFailedStatus");
}

}  // namespace

// 60 s plus 1 ms for every started 100 bytes.
std::chrono::nanoseconds UploadTimeout(int64_t length) {
  // 250 bytes count as 3 and give 60.003 s; zero and negative lengths give the plain 60 s. Adding
  // the remainder separately, and not length + 99, keeps the sum from overflowing for huge
  // lengths.
  int64_t n = length <= 0 ? 0 : (length / 100) + (length % 100 != 0 ? 1 : 0);
  return seconds(60) + milliseconds(n);
}

// Returns nullptr for an unknown key, which callers must check before making a string of it. The
// result points to a literal and is not to be freed.
const char* ActionKeyFallback(std::string_view key) {
  for (const KeyFallback& k : kKeys)
    if (k.key == key) return k.text;
  return nullptr;
}

// Picks the most specific text there is: the message, then the key's text with its parameters,
// then the bare status. Key "errors.sendFailed" with status 500 gives "send failed (500)", unless
// the gateway sent its own wording.
std::string ActionError::Error() const {
  if (!Message.empty()) return Message;
  if (const char* fb = ActionKeyFallback(Key)) {
    std::string s = fb;
    // Only names found in Params are replaced; a placeholder without a parameter stays visible in
    // the text.
    for (const auto& [name, value] : Params) ReplaceAll(s, "{{" + name + "}}", value);
    return s;
  }
  if (Status != 0) return "failed (" + std::to_string(Status) + ")";
  // This key must stay in kKeys: a null pointer here would be undefined behaviour when the string
  // is built.
  return ActionKeyFallback("errors.gatewayUnreachable");
}

base::Error MakeActionError(ActionError e) {
  // The text has to be made before e is moved into the payload, or it would be read from a
  // moved-from object.
  std::string text = e.Error();
  return base::Error::WithPayload(std::move(e), std::move(text));
}

// For requests that got no reply. No status is set, which lets callers tell this from an answer
// the gateway did give.
base::Error unreachable() {
  ActionError e;
  e.Key = "errors.gatewayUnreachable";
  return MakeActionError(std::move(e));
}

// The usual error for a refused request. The gateway's own message, if the body has one, wins over
// the key's text; the status goes into Params as well so that {{status}} can be filled.
base::Error failed(int status, std::string_view body, std::string key) {
  ActionError e;
  e.Status = status;
  e.Message = errorField(body);
  e.Key = std::move(key);
  e.Params["status"] = std::to_string(status);
  return MakeActionError(std::move(e));
}

// Ignores the reply body, so the user sees the key's text even if the gateway sent a message. No
// parameters are set, so it suits only texts without placeholders.
base::Error keyed(int status, std::string key) {
  ActionError e;
  e.Status = status;
  e.Key = std::move(key);
  return MakeActionError(std::move(e));
}

// For errors without a key: if the body has no message, what "load failed" and status 500 give
// "load failed (500)".
base::Error messageFailed(int status, std::string_view body, const std::string& what) {
  ActionError e;
  e.Status = status;
  e.Message = errorField(body);
  if (e.Message.empty()) e.Message = what + " (" + std::to_string(status) + ")";
  return MakeActionError(std::move(e));
}

namespace {
// Like failed(), but without the status parameter. It serves the 409 replies, whose texts have no
// placeholder, and still prefers the gateway's message.
base::Error keyedMsg(int status, std::string_view body, std::string key) {
  ActionError e;
  e.Status = status;
  e.Message = errorField(body);
  e.Key = std::move(key);
  return MakeActionError(std::move(e));
}
}  // namespace

// The message is compared exactly, so this text must match the daemon's wording to the letter;
// otherwise the 404 is taken for a daemon without chat send.
bool ShouldRetryPromptToPane(bool has_target, int status, std::string_view body) {
  return has_target && status == 404 && errorField(body) == "no recorded terminal state for that agent session";
}

namespace {

// Posts a prompt with the one compatibility resend; returns the final reply.
base::Result<Reply> PostPrompt(const Client& c, const base::Context& ctx, promptBody body, const Query& q,
                               const std::optional<PromptInput>& input) {
  // body is a by-value copy, so the additions here do not reach the caller's prompt, which
  // SendPrompt may still resend to a pane from its own arguments.
  if (input) {
    body.PastedText = input->PastedText;
    body.TextMode = "typed";
    body.Images.insert(body.Images.end(), input->Images.begin(), input->Images.end());
    body.SendNow = input->SendNow;
  }
  auto timeout = body.Images.empty() ? seconds(10) : seconds(40);
  base::Result<Reply> r = c.do_(ctx, timeout, "POST", "/v1/prompt", q, "application/json", Body::Json(body));
  if (!r.ok()) return r;
  // A 400 with this message is read as a daemon that cannot parse the newer members. Prompts with
  // images or SendNow are not resent; their 400 goes back to the caller as it is.
  if (input && input->Images.empty() && !input->SendNow && r->status == 400 &&
      errorField(r->body) == "invalid JSON body") {
    promptBody again = body;
    // The pasted parts are folded into the plain text, and the two members cleared below then
    // vanish from the JSON. The reply to this second request is final, whatever it says.
    again.Text = nadro::logic::PromptDisplayText(body.Text, input->PastedText);
    again.PastedText.reset();
    again.TextMode.clear();
    return c.do_(ctx, timeout, "POST", "/v1/prompt", q, "application/json", Body::Json(again));
  }
  return r;
}

// An empty mux gives no query parameter at all, rather than an empty one.
Query MuxQuery(const std::string& mux) {
  if (mux.empty()) return {};
  return {{"mux", {mux}}};
}

}  // namespace

base::Error Client::SendPrompt(const base::Context& ctx, const std::string& sessionID, const std::string& source,
                               const std::string& text, const std::optional<PaneTarget>& target,
                               const std::string& mux, const std::optional<PromptInput>& input) const {
  promptBody b;
  b.Source = source;
  b.SessionID = sessionID;
  b.Text = text;
  // The query is empty because the session addresses the prompt; mux matters only if the prompt is
  // sent to the pane instead.
  base::Result<Reply> r = PostPrompt(*this, ctx, b, {}, input);
  if (!r.ok()) return unreachable();
  if (r->ok()) return {};
  // This must come before the general 404 test below, which would otherwise report an outdated
  // daemon for a session that merely has no recorded terminal. The check includes has_value(), so
  // target can be dereferenced in the call.
  if (ShouldRetryPromptToPane(target.has_value(), r->status, r->body))
    return SendPromptToPane(ctx, source, target->Pane, target->Tab, mux, text, input);
  if (r->status == 404) return keyed(404, "errors.hookTooOldSend");
  return failed(r->status, r->body, "errors.sendFailed");
}

base::Error Client::SendPromptToPane(const base::Context& ctx, const std::string& source, const std::string& pane,
                                     const std::string& tab, const std::string& mux, const std::string& text,
                                     const std::optional<PromptInput>& input) const {
  promptBody b;
  b.Source = source;
  b.Pane = pane;
  b.Tab = tab;
  b.Text = text;
  base::Result<Reply> r = PostPrompt(*this, ctx, b, MuxQuery(mux), input);
  if (!r.ok()) return unreachable();
  if (r->ok()) return {};
  // Without a session, both statuses are read as a daemon that does not know pane addressing, and
  // any message in the body is dropped for that hint.
  if (r->status == 400 || r->status == 404) return keyed(r->status, "errors.hookTooOldPaneSend");
  return failed(r->status, r->body, "errors.sendFailed");
}

base::Error Client::Prompt(const base::Context& ctx, const std::string& mux, const api::PromptRequest& req) const {
  std::optional<PromptInput> input;
  // Input is built only when the request has pasted text or a text mode. Its presence makes
  // PostPrompt send textMode "typed", whatever mode the request named.
  if (!req.PastedText.empty() || !req.TextMode.empty()) input = PromptInput{req.PastedText, {}, false};
  if (!req.SessionID.empty()) {
    std::optional<PaneTarget> target;
    // With a session the pane and tab are only a fallback target; without one they are the address
    // itself.
    if (!req.Pane.empty() || !req.Tab.empty()) target = PaneTarget{req.Pane, req.Tab};
    return SendPrompt(ctx, req.SessionID, req.Source, req.Text, target, mux, input);
  }
  return SendPromptToPane(ctx, req.Source, req.Pane, req.Tab, mux, req.Text, input);
}

base::Error Client::PasteImage(const base::Context& ctx, const std::string& data, const std::string& mime,
                               const std::string& source, const std::string& sessionID, const std::string& pane,
                               const std::string& tab, const std::string& mux) const {
  api::PasteImageRequest body{data, mime, source, sessionID, pane, tab};
  Query q = sessionID.empty() ? MuxQuery(mux) : Query{};
  base::Result<Reply> r = do_(ctx, seconds(20), "POST", "/v1/paste", q, "application/json", Body::Json(body));
  if (!r.ok()) return unreachable();
  if (r->ok()) return {};
  // Tested before the plain 404 below, since the same status has two meanings: without a session
  // the daemon is too old, with one there is no live session to paste into.
  if (sessionID.empty() && (r->status == 400 || r->status == 404)) return keyed(r->status, "errors.hookTooOldPaneSend");
  if (r->status == 404) return keyed(404, "errors.noSessionPaste");
  if (r->status == 422) return keyed(422, "errors.paneNoPaste");
  return failed(r->status, r->body, "errors.pasteFailed");
}

base::Result<std::string> Client::Upload(const base::Context& ctx, const std::string& name, const std::string& bytes,
                                         const std::string& daemonVersion) const {
  auto [form, limit] = nadro::logic::PlanUpload(daemonVersion, static_cast<int64_t>(bytes.size()));
  // Refused here without any request. The 413 is set locally, and limit fills {{max}}: 10 gives
  // "max 10 MB".
  if (form == "tooLarge") {
    ActionError e;
    e.Status = 413;
    e.Key = "errors.uploadTooLargeOldHook";
    e.Params["max"] = std::to_string(limit);
    return MakeActionError(std::move(e));
  }
  Query q{{"name", {name}}};
  auto timeout = UploadTimeout(static_cast<int64_t>(bytes.size()));
  // Only a starting value; both branches below overwrite it.
  base::Result<Reply> r = Reply{};
  if (form == "json") {
    // Base64 makes the body a third larger, 3 bytes becoming 4 characters, while the timeout is
    // still worked out from the raw size.
    api::UploadRequest body{name, Base64(bytes)};
    r = do_(ctx, timeout, "POST", "/v1/upload", q, "application/json", Body::Json(body));
  } else {
    r = do_(ctx, timeout, "POST", "/v1/upload", q, "application/octet-stream", Body::Bytes(bytes));
  }
  return UploadOutcome(r);
}

base::Result<std::string> Client::UploadReader(const base::Context& ctx, const std::string& name, ByteReader reader,
                                               int64_t length) const {
  Query q{{"name", {name}}};
  std::optional<uint64_t> len;
  // A negative length means unknown: len stays empty and UploadTimeout falls back to 60 s. A
  // length of 0 is passed on as a known, empty upload.
  if (length >= 0) len = static_cast<uint64_t>(length);
  base::Result<Reply> r = do_(ctx, UploadTimeout(length), "POST", "/v1/upload", q, "application/octet-stream",
                              Body::Stream(std::move(reader), len));
  return UploadOutcome(r);
}

base::Error Client::AnswerQuestions(const base::Context& ctx, const std::string& source, const std::string& sessionID,
                                    const std::vector<QuestionAnswer>& answers,
                                    const api::PendingPrompt& prompt) const {
  questionAnswerBody b;
  b.Source = source;
  b.SessionID = sessionID;
  b.ToolUseID = prompt.ToolUseID;
  // The questions are sent back along with the answers, options reduced to their labels. A
  // question without options gets an empty list.
  for (const api::PendingQuestion& q : prompt.Questions) {
    questionPromptBody qp{q.ID, q.Header, q.Question, q.MultiSelect, {}};
    if (q.Options)
      for (const auto& o : *q.Options) qp.Options.push_back(o.Label);
    b.Questions.push_back(std::move(qp));
  }
  for (size_t i = 0; i < answers.size(); i++) {
    questionAnswerItem it;
    // Answers match questions by position. An answer beyond the last question keeps an empty id
    // rather than reading past the end.
    if (i < prompt.Questions.size()) it.QuestionID = prompt.Questions[i].ID;
    it.OptionIndexes = answers[i].OptionIndexes;
    if (!answers[i].Text.empty()) it.Text = answers[i].Text;
    b.Answers.push_back(std::move(it));
  }
  base::Result<Reply> r =
      do_(ctx, seconds(12), "POST", "/v1/questions/answer", {}, "application/json", Body::Json(b));
  if (!r.ok()) return unreachable();
  if (r->ok()) return {};
  // A 409 means the prompt is no longer the one being answered, so the user is asked to refresh
  // instead of seeing a general failure.
  if (r->status == 409) return keyedMsg(409, r->body, "errors.promptChanged");
  return failed(r->status, r->body, "errors.answerFailed");
}

base::Error Client::AnswerAsyncQuestions(const base::Context& ctx, const std::string& source,
                                         const std::string& sessionID, const std::vector<AsyncQuestion>& questions,
                                         const std::vector<AsyncAnswer>& answers) const {
  questionAnswerBody b;
  b.Source = source;
  b.SessionID = sessionID;
  b.Async = true;
  for (const AsyncQuestion& q : questions) b.Questions.push_back({q.ID, q.Header, q.Question, false, q.Options});
  for (size_t i = 0; i < answers.size(); i++) {
    questionAnswerItem it;
    if (i < questions.size()) it.QuestionID = questions[i].ID;
    // Text and option exclude each other here, and text wins. Option 2 is sent as optionIndexes
    // [2] with text ""; typed text leaves optionIndexes empty.
    if (!answers[i].Text.empty()) {
      it.Text = answers[i].Text;
    } else {
      it.OptionIndexes = {answers[i].OptionIndex};
      it.Text = "";
    }
    b.Answers.push_back(std::move(it));
  }
  base::Result<Reply> r =
      do_(ctx, seconds(12), "POST", "/v1/questions/answer", {}, "application/json", Body::Json(b));
  if (!r.ok()) return unreachable();
  if (r->ok()) return {};
  if (r->status == 409) return keyedMsg(409, r->body, "errors.promptChanged");
  ActionError e;
  e.Status = r->status;
  e.Message = errorField(r->body);
  e.Key = "errors.answerFailed";
  e.Params["status"] = std::to_string(r->status);
  // This flag is why the error is built by hand and not with failed(): 400 and 404 tell the caller
  // that the daemon does not support async answers.
  e.Unsupported = r->status == 400 || r->status == 404;
  return MakeActionError(std::move(e));
}

base::Error Client::AnswerApproval(const base::Context& ctx, const std::string& source, const std::string& sessionID,
                                   const std::string& actionID, const std::string& decision) const {
  api::ApprovalAnswerRequest body{source, sessionID, actionID, decision};
  base::Result<Reply> r =
      do_(ctx, seconds(12), "POST", "/v1/approvals/answer", {}, "application/json", Body::Json(body));
  if (!r.ok()) return unreachable();
  if (r->ok()) return {};
  if (r->status == 409) return keyedMsg(409, r->body, "errors.approvalChanged");
  return failed(r->status, r->body, "errors.approvalFailed");
}

base::Error Client::SendKeys(const base::Context& ctx, const std::string& source, const std::string& sessionID,
                             const std::vector<std::string>& keys) const {
  api::KeysRequest body{source, sessionID, keys};
  base::Result<Reply> r = do_(ctx, seconds(8), "POST", "/v1/keys", {}, "application/json", Body::Json(body));
  if (!r.ok()) return unreachable();
  if (r->ok()) return {};
  return failed(r->status, r->body, "errors.keysFailed");
}

// On success the value tells whether the agent's input was cleared. The request gets 95 s, far
// more than the other actions on a session.
base::Result<bool> Client::Rewind(const base::Context& ctx, const std::string& source, const std::string& sessionID,
                                  const std::string& promptText, int64_t occurrence, int64_t promptsAfter,
                                  const std::string& restore) const {
  // "promptsAfter" is always sent, also when 0.
  struct Body_ {
    std::string Source, SessionID, Prompt;
    int64_t Occurrence = 0;
    int64_t PromptsAfter = 0;
    std::string Restore;
    static constexpr auto JsonMembers() {
      return json::Fields("RewindRequest", json::Field("source", &Body_::Source),
                          json::Field("sessionId", &Body_::SessionID), json::Field("prompt", &Body_::Prompt),
                          json::Field("occurrence", &Body_::Occurrence, json::omitempty),
                          json::Field("promptsAfter", &Body_::PromptsAfter),
                          json::Field("restore", &Body_::Restore));
    }
  } body{source, sessionID, promptText, occurrence, promptsAfter, restore};
  base::Result<Reply> r = do_(ctx, seconds(95), "POST", "/v1/rewind", {}, "application/json", Body::Json(body));
  if (!r.ok()) return unreachable();
  if (r->ok()) {
    api::RewindResult res;
    // The gateway has already accepted the rewind, so an unreadable body is not reported as an
    // error; it only means that no cleared input is known.
    if (json::Unmarshal(r->body, res)) return false;
    return res.InputCleared;
  }
  // Only a 404 with exactly this message counts as a daemon without rewind. Other 404 replies go
  // through failed() and keep their own message.
  if (r->status == 404 && errorField(r->body) == "not found") return keyed(404, "errors.rewindUnsupported");
  return failed(r->status, r->body, "errors.rewindFailed");
}

base::Error Client::AnswerPlan(const base::Context& ctx, const std::string& source, const std::string& sessionID,
                               const PlanAnswer& a) const {
  api::PlanAnswerRequest body;
  body.Source = source;
  body.SessionID = sessionID;
  body.ToolUseID = a.ToolUseID;
  // The menu as the user saw it goes along with the choice, because OptionIndex has a meaning only
  // within that list of options. A 409 is reported as a changed menu.
  body.Prompt.Title = a.Title;
  body.Prompt.Plan = a.Plan;
  body.Prompt.Options = a.Options;
  body.Prompt.OptionIndex = a.OptionIndex;
  base::Result<Reply> r =
      do_(ctx, seconds(12), "POST", "/v1/plans/answer", {}, "application/json", Body::Json(body));
  if (!r.ok()) return unreachable();
  if (r->ok()) return {};
  if (r->status == 409) return keyedMsg(409, r->body, "errors.planMenuChanged");
  return failed(r->status, r->body, "errors.planAnswerFailed");
}

}  // namespace nadro::gateway
