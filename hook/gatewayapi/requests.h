// Request bodies and replies of the daemon's HTTP endpoints: prompts and
// answers, the composer, workspace operations, host services and the diff
// app. Codec conventions as in events.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "hook/gatewayapi/codec.h"

namespace hook::gatewayapi {

namespace json = base::json;

// ---------------------------------------------------------------------------
// Prompts and answers.

struct PromptImage {
  // The record keeps the encoded text as it is: nothing here decodes it or checks the padding.
  // Base64 grows data by a third, so a 3000-byte image is 4000 characters here, and a size limit
  // has to say which of the two it counts.
  std::string Data;  // standard base64 with padding
  std::string MimeType;

  // This table ties each member to its JSON key. The C++ name can change freely, but changing a
  // quoted key changes the protocol for both ends. It works on member pointers, so it is static
  // and needs no instance. A member that is not listed here stays out of the JSON.
  static constexpr auto JsonMembers() {
    return json::Fields("PromptImage", json::Field("data", &PromptImage::Data),
                        json::Field("mimeType", &PromptImage::MimeType));
  }
  // The defaulted comparison goes through every member in declaration order, listed in JsonMembers
  // or not. A new member joins it without further work, while its JSON key has to be added by
  // hand.
  bool operator==(const PromptImage&) const = default;
};

// Body of POST "/v1/prompt".
struct PromptRequest {
  // Written even when empty, unlike the session, pane and tab that may go with it.
  std::string Source;
  // SessionID, Pane and Tab are dropped from the body when empty, so a prompt carries just the
  // parts of its destination that were filled in. Nothing in the record demands that one of them
  // is set; whoever fills it has to see to that.
  std::string SessionID;
  std::string Pane;
  std::string Tab;
  // Has no omitempty, so a prompt made up of nothing but images still sends "text" as an empty
  // string.
  std::string Text;
  // A plain vector with omitempty: an empty list and no list look the same on the wire, since
  // neither writes the key. Images below works the same way.
  std::vector<std::string> PastedText;
  std::string TextMode;
  std::vector<PromptImage> Images;
  // False is not written, so a body without "sendNow" and one meaning false are the same thing to
  // the receiver.
  bool SendNow = false;

  // With Source "a", SessionID "s1", Text "hi" and all else at its default, the body has just the
  // keys source, sessionId and text. The other six are left out by omitempty.
  static constexpr auto JsonMembers() {
    return json::Fields("PromptRequest", json::Field("source", &PromptRequest::Source),
                        json::Field("sessionId", &PromptRequest::SessionID, json::omitempty),
                        json::Field("pane", &PromptRequest::Pane, json::omitempty),
                        json::Field("tab", &PromptRequest::Tab, json::omitempty),
                        json::Field("text", &PromptRequest::Text),
                        json::Field("pastedText", &PromptRequest::PastedText, json::omitempty),
                        json::Field("textMode", &PromptRequest::TextMode, json::omitempty),
                        json::Field("images", &PromptRequest::Images, json::omitempty),
                        json::Field("sendNow", &PromptRequest::SendNow, json::omitempty));
  }
  bool operator==(const PromptRequest&) const = default;
};

// Body of POST "/v1/paste": one image into a session or, without a session,
// into a pane.
struct PasteImageRequest {
  // Data and MimeType repeat the two members of PromptImage at the top level of the body, with the
  // same keys, instead of nesting a PromptImage. A change to the keys of one does not reach the
  // other.
  std::string Data;
  std::string MimeType;
  // Optional here, though PromptRequest always writes its source: an image pasted into a pane
  // without a session needs to name none.
  std::string Source;
  std::string SessionID;
  std::string Pane;
  std::string Tab;

  // Only the image itself is always written. With Pane "p1" as the sole destination the body holds
  // data, mimeType and pane, and the absence of "sessionId" is what marks it as a paste into a
  // pane.
  static constexpr auto JsonMembers() {
    return json::Fields("PasteImageRequest", json::Field("data", &PasteImageRequest::Data),
                        json::Field("mimeType", &PasteImageRequest::MimeType),
                        json::Field("source", &PasteImageRequest::Source, json::omitempty),
                        json::Field("sessionId", &PasteImageRequest::SessionID, json::omitempty),
                        json::Field("pane", &PasteImageRequest::Pane, json::omitempty),
                        json::Field("tab", &PasteImageRequest::Tab, json::omitempty));
  }
  bool operator==(const PasteImageRequest&) const = default;
};

// Body of POST "/v1/upload" for daemons that take uploads only as JSON.
struct UploadRequest {
  // Both members are written even when empty, so an upload of an empty file still has its "data"
  // key.
  std::string Name;
  std::string Data;

  static constexpr auto JsonMembers() {
    return json::Fields("UploadRequest", json::Field("name", &UploadRequest::Name),
                        json::Field("data", &UploadRequest::Data));
  }
  bool operator==(const UploadRequest&) const = default;
};

// Reply of POST "/v1/upload".
struct UploadResult {
  // Starts false, so a reply record that was never filled in does not pass Succeeded().
  bool OK = false;
  std::string Path;

  // A reply counts as a stored upload only with ok true and a path.
  bool Succeeded() const { return OK && !Path.empty(); }

  // Succeeded() is worked out from these two members on each call and has no key of its own, so it
  // cannot fall out of step with them.
  static constexpr auto JsonMembers() {
    return json::Fields("UploadResult", json::Field("ok", &UploadResult::OK),
                        json::Field("path", &UploadResult::Path));
  }
  bool operator==(const UploadResult&) const = default;
};

// Body of POST "/v1/keys".
struct KeysRequest {
  std::string Source;
  // Unlike in PromptRequest there is no pane or tab to fall back on, so the session id is always
  // written, even when empty.
  std::string SessionID;
  // The optional keeps a missing list apart from an empty one, and the two also compare as
  // unequal. Code that reads Keys has to test that it holds a list before going through it.
  std::optional<std::vector<std::string>> Keys;

  static constexpr auto JsonMembers() {
    return json::Fields("KeysRequest", json::Field("source", &KeysRequest::Source),
                        json::Field("sessionId", &KeysRequest::SessionID),
                        json::Field("keys", &KeysRequest::Keys));
  }
  bool operator==(const KeysRequest&) const = default;
};

// Body of POST "/v1/approvals/answer".
struct ApprovalAnswerRequest {
  std::string Source;
  std::string SessionID;
  // Names the one action being decided. Together with Source and SessionID it makes up the full
  // address of the approval, so all three are always written.
  std::string ActionID;
  std::string Decision;  // "approve" or "deny"

  static constexpr auto JsonMembers() {
    return json::Fields("ApprovalAnswerRequest",
                        json::Field("source", &ApprovalAnswerRequest::Source),
                        json::Field("sessionId", &ApprovalAnswerRequest::SessionID),
                        json::Field("actionId", &ApprovalAnswerRequest::ActionID),
                        json::Field("decision", &ApprovalAnswerRequest::Decision));
  }
  bool operator==(const ApprovalAnswerRequest&) const = default;
};

// One question put to the user, with its choices. It travels inside QuestionAnswerRequest beside
// the answers, and also carries a few members that stay within the process.
struct QuestionPrompt {
  std::string ID;
  std::string Header;
  std::string Question;
  bool MultiSelect = false;
  // Optional so that a recommendation of index 0 can be held apart from no recommendation at all.
  // A plain integer starting at 0 could not tell the two apart.
  std::optional<int64_t> RecommendedIndex;
  // Has no omitempty, so the key is written even for a question without options. An absent list
  // and an empty one are different values here.
  std::optional<std::vector<std::string>> Options;
  // In memory only.
  bool PromptVerified = false;
  // Like PromptVerified and Cursor, this has no key in JsonMembers. Encoding a question and
  // decoding it into a fresh record brings these three back as false, false and 0, so code that
  // relies on them has to carry them over itself.
  bool HasPreview = false;
  int64_t Cursor = 0;

  // Six of the nine members are listed. Adding one of the others would send process state to the
  // other end and change the body of every QuestionAnswerRequest.
  static constexpr auto JsonMembers() {
    return json::Fields("QuestionPrompt", json::Field("id", &QuestionPrompt::ID),
                        json::Field("header", &QuestionPrompt::Header),
                        json::Field("question", &QuestionPrompt::Question),
                        json::Field("multiSelect", &QuestionPrompt::MultiSelect),
                        json::Field("recommendedIndex", &QuestionPrompt::RecommendedIndex,
                                    json::omitempty),
                        json::Field("options", &QuestionPrompt::Options));
  }
  // This also compares the members kept in memory only. Two questions with the same JSON but
  // Cursor 0 and Cursor 1 are unequal, and so are two requests that contain them.
  bool operator==(const QuestionPrompt&) const = default;
};

// The answer to one question: chosen options by index, free text, or both. The record does not
// enforce that either is given.
struct QuestionAnswer {
  // Left out when empty, so an answer can go out without naming its question. A receiver then has
  // nothing in the answer itself to match it by.
  std::string QuestionID;
  // A list even for a question with a single choice, so one shape serves both values of
  // MultiSelect. The key is always written, also when the answer consists of Text alone.
  std::optional<std::vector<int64_t>> OptionIndexes;
  std::string Text;

  // An answer with OptionIndexes {1} and nothing else has the single key optionIndexes, holding
  // [1]. Text and question id appear once they are not empty.
  static constexpr auto JsonMembers() {
    return json::Fields("QuestionAnswer",
                        json::Field("questionId", &QuestionAnswer::QuestionID, json::omitempty),
                        json::Field("optionIndexes", &QuestionAnswer::OptionIndexes),
                        json::Field("text", &QuestionAnswer::Text, json::omitempty));
  }
  bool operator==(const QuestionAnswer&) const = default;
};

// Body of POST "/v1/questions/answer".
struct QuestionAnswerRequest {
  std::string Source;
  std::string SessionID;
  std::string ToolUseID;
  // The questions go back along with the answers, so the receiver gets the wording and options
  // that were answered and not just indexes. Their in-memory members are dropped on the way.
  std::optional<std::vector<QuestionPrompt>> Questions;
  // Questions and Answers are separate lists and the record does not tie their lengths together.
  // Code that pairs them by position has to check both sizes first.
  std::optional<std::vector<QuestionAnswer>> Answers;
  // Written only when true, so a body that says nothing about it means false.
  bool Async = false;

  static constexpr auto JsonMembers() {
    return json::Fields("QuestionAnswerRequest",
                        json::Field("source", &QuestionAnswerRequest::Source),
                        json::Field("sessionId", &QuestionAnswerRequest::SessionID),
                        json::Field("toolUseId", &QuestionAnswerRequest::ToolUseID,
                                    json::omitempty),
                        json::Field("questions", &QuestionAnswerRequest::Questions),
                        json::Field("answers", &QuestionAnswerRequest::Answers),
                        json::Field("async", &QuestionAnswerRequest::Async, json::omitempty));
  }
  // Compares the nested lists element by element and in order. The same answers in another order
  // make a different request, and an absent list differs from an empty one.
  bool operator==(const QuestionAnswerRequest&) const = default;
};

// A plan shown to the user with its choices and the index of the one taken. PlanAnswerRequest
// sends it back whole as the answer.
struct PlanPrompt {
  std::string Title;
  std::string Plan;
  std::optional<std::vector<std::string>> Options;
  // Starts at 0 and is always written, so the JSON cannot tell an option chosen at index 0 from a
  // record in which no choice was made. The choice has to be set before the request is built.
  int64_t OptionIndex = 0;
  bool PlanVerified = false;  // in memory only

  // PlanVerified is not listed, so a plan decoded into a fresh record starts with it false,
  // whatever the sender held.
  static constexpr auto JsonMembers() {
    return json::Fields("PlanPrompt", json::Field("title", &PlanPrompt::Title),
                        json::Field("plan", &PlanPrompt::Plan),
                        json::Field("options", &PlanPrompt::Options),
                        json::Field("optionIndex", &PlanPrompt::OptionIndex));
  }
  // PlanVerified takes part in the comparison. A plan that was sent and read back can differ from
  // the one kept in memory although their JSON is the same.
  bool operator==(const PlanPrompt&) const = default;
};

// Body of POST "/v1/plans/answer".
struct PlanAnswerRequest {
  std::string Source;
  std::string SessionID;
  std::string ToolUseID;
  // A plain member and not an optional one: the "prompt" object is always written, with empty
  // strings and option index 0 if nobody filled it.
  PlanPrompt Prompt;

  static constexpr auto JsonMembers() {
    return json::Fields("PlanAnswerRequest", json::Field("source", &PlanAnswerRequest::Source),
                        json::Field("sessionId", &PlanAnswerRequest::SessionID),
                        json::Field("toolUseId", &PlanAnswerRequest::ToolUseID, json::omitempty),
                        json::Field("prompt", &PlanAnswerRequest::Prompt));
  }
  bool operator==(const PlanAnswerRequest&) const = default;
};

// Body of POST "/v1/rewind".
struct RewindRequest {
  std::string Source;
  std::string SessionID;
  // The prompt is given by its text. As the same text can be sent more than once in a session,
  // Occurrence and PromptsAfter are there to narrow it down.
  std::string Prompt;
  // Zero is left out of the body, so a missing "occurrence" and an occurrence of 0 cannot be told
  // apart by the receiver.
  int64_t Occurrence = 0;
  // Optional, unlike Occurrence, so that a count of 0 can be held apart from a count that is not
  // known. Test that it has a value before using it in arithmetic.
  std::optional<int64_t> PromptsAfter;
  std::string Restore;

  static constexpr auto JsonMembers() {
    return json::Fields("RewindRequest", json::Field("source", &RewindRequest::Source),
                        json::Field("sessionId", &RewindRequest::SessionID),
                        json::Field("prompt", &RewindRequest::Prompt),
                        json::Field("occurrence", &RewindRequest::Occurrence, json::omitempty),
                        json::Field("promptsAfter", &RewindRequest::PromptsAfter, json::omitempty),
                        json::Field("restore", &RewindRequest::Restore));
  }
  bool operator==(const RewindRequest&) const = default;
};

// Reply of POST "/v1/rewind".
struct RewindResult {
  // Starts false like InputCleared, so a record that was never filled reads as a rewind that did
  // not happen.
  bool OK = false;
  std::string Source;
  std::string SessionID;
  bool InputCleared = false;

  // All four keys are written whatever their value, so "inputCleared" false is stated outright and
  // does not have to be read from a missing key.
  static constexpr auto JsonMembers() {
    return json::Fields("RewindResult", json::Field("ok", &RewindResult::OK),
                        json::Field("source", &RewindResult::Source),
                        json::Field("sessionId", &RewindResult::SessionID),
                        json::Field("inputCleared", &RewindResult::InputCleared));
  }
  bool operator==(const RewindResult&) const = default;
};

// ---------------------------------------------------------------------------
// Composer.

struct ComposerSuggestion {
  std::string Kind;
  std::string Name;
  std::string Description;
  std::string InputHint;
  // Path, like Description, InputHint, Prefix and Scope, is written only when set. One record can
  // thus serve all kinds of suggestion, each carrying just the members that apply to it.
  std::string Path;
  std::string Prefix;
  std::string Scope;
  bool OpenTerminalOnRun = false;

  // Kind and name are the only keys every suggestion has. One with Kind "k" and Name "n" and
  // nothing else has just those two keys.
  static constexpr auto JsonMembers() {
    return json::Fields(
        "ComposerSuggestion", json::Field("kind", &ComposerSuggestion::Kind),
        json::Field("name", &ComposerSuggestion::Name),
        json::Field("description", &ComposerSuggestion::Description, json::omitempty),
        json::Field("inputHint", &ComposerSuggestion::InputHint, json::omitempty),
        json::Field("path", &ComposerSuggestion::Path, json::omitempty),
        json::Field("prefix", &ComposerSuggestion::Prefix, json::omitempty),
        json::Field("scope", &ComposerSuggestion::Scope, json::omitempty),
        json::Field("openTerminalOnRun", &ComposerSuggestion::OpenTerminalOnRun,
                    json::omitempty));
  }
  bool operator==(const ComposerSuggestion&) const = default;
};

// Reply of GET "/v1/composer/suggestions".
struct ComposerSuggestions {
  std::string Source;
  std::string SessionID;
  std::string Kind;  // "commands", "skills" or "files"
  // Always written, and absent is not the same as empty. Code that only wants to show the
  // suggestions can treat both as nothing to show, but has to test for the list before reading it.
  std::optional<std::vector<ComposerSuggestion>> Items;
  // Tells that Items is not the full list. It is written only when true, so a reply without the
  // key counts as complete.
  bool Truncated = false;

  static constexpr auto JsonMembers() {
    return json::Fields("ComposerSuggestions", json::Field("source", &ComposerSuggestions::Source),
                        json::Field("sessionId", &ComposerSuggestions::SessionID),
                        json::Field("kind", &ComposerSuggestions::Kind),
                        json::Field("items", &ComposerSuggestions::Items),
                        json::Field("truncated", &ComposerSuggestions::Truncated,
                                    json::omitempty));
  }
  bool operator==(const ComposerSuggestions&) const = default;
};

// One value that an option can take, with the text to show for it. Value and Label are independent
// strings, both always written, so an empty Label is sent as it is and not replaced by Value.
struct SessionOptionChoice {
  std::string Value;
  std::string Label;

  static constexpr auto JsonMembers() {
    return json::Fields("SessionOptionChoice", json::Field("value", &SessionOptionChoice::Value),
                        json::Field("label", &SessionOptionChoice::Label));
  }
  bool operator==(const SessionOptionChoice&) const = default;
};

// How an option change is applied; mode "command" means typing Command (a
// template holding "{value}") into the agent.
struct SessionOptionApply {
  // False by default, so an option whose Apply was never filled in is not offered as changeable.
  bool Enabled = false;
  std::string Mode;
  // For example, the template "/set {value}" with the value "high" becomes "/set high". The
  // substitution is not done here; the record only carries the template, and leaves the key out
  // when there is none.
  std::string Command;
  bool OpenTerminalOnRun = false;

  static constexpr auto JsonMembers() {
    return json::Fields("SessionOptionApply", json::Field("enabled", &SessionOptionApply::Enabled),
                        json::Field("mode", &SessionOptionApply::Mode),
                        json::Field("command", &SessionOptionApply::Command, json::omitempty),
                        json::Field("openTerminalOnRun", &SessionOptionApply::OpenTerminalOnRun,
                                    json::omitempty));
  }
  bool operator==(const SessionOptionApply&) const = default;
};

// One setting of a model: how to show it, the values it can take and how a change to it is
// applied. SessionModel holds a list of these.
struct SessionModelOption {
  std::string ID;
  std::string Label;
  std::string Category;
  std::string Type;
  // The type is open because a default may be a string, a number or a boolean, depending on the
  // option. Readers have to look at what the value holds before using it.
  AnyValue DefaultValue;  // any JSON value; null is left out
  // A plain vector with omitempty, so an option without fixed choices has no "choices" key. That
  // differs from SessionModel::Options, whose key is always written.
  std::vector<SessionOptionChoice> Choices;
  // Each option has its own way of being applied. Changing the model itself goes by
  // SessionOptions::ModelApply instead.
  SessionOptionApply Apply;

  static constexpr auto JsonMembers() {
    return json::Fields(
        "SessionModelOption", json::Field("id", &SessionModelOption::ID),
        json::Field("label", &SessionModelOption::Label),
        json::Field("category", &SessionModelOption::Category, json::omitempty),
        json::Field("type", &SessionModelOption::Type),
        json::Field("defaultValue", &SessionModelOption::DefaultValue, json::omitempty),
        json::Field("choices", &SessionModelOption::Choices, json::omitempty),
        json::Field("apply", &SessionModelOption::Apply));
  }
  // The defaulted comparison exists only as long as AnyValue can be compared too. If that were
  // lost, this operator would be deleted, and with it those of SessionModel and SessionOptions.
  bool operator==(const SessionModelOption&) const = default;
};

// One entry of the model catalog in SessionOptions, with the options that belong to that model.
struct SessionModel {
  std::string ID;
  std::string Label;
  std::string Description;
  // Written only when true. Nothing in the types stops several models, or none, from being marked,
  // so code that looks for the default has to cope with both.
  bool Default = false;
  // Options hang off the model and not the session, so two models can offer different ones. After
  // a change of model the list has to be read again from the new entry.
  std::optional<std::vector<SessionModelOption>> Options;

  static constexpr auto JsonMembers() {
    return json::Fields("SessionModel", json::Field("id", &SessionModel::ID),
                        json::Field("label", &SessionModel::Label),
                        json::Field("description", &SessionModel::Description, json::omitempty),
                        json::Field("default", &SessionModel::Default, json::omitempty),
                        json::Field("options", &SessionModel::Options));
  }
  bool operator==(const SessionModel&) const = default;
};

// Reply of GET "/v1/session/options". Current holds the current values by
// option id ("model", "effort", ...).
struct SessionOptions {
  std::string Source;
  std::string SessionID;
  std::string CatalogSource;
  std::string CatalogVersion;
  // Authoritative and Supported are written even when false, so a reader gets a plain no and need
  // not guess from a missing key.
  bool Authoritative = false;
  bool Supported = false;
  // A map keeps its keys sorted and unique, so the entries come in the same order whatever order
  // they were added in. Look values up with find: operator[] would add an empty entry for an
  // option that is not there, and that entry would then count in the comparison.
  std::map<std::string, AnyValue> Current;
  // The catalog. Current only holds ids and values, so the label of a current value has to be
  // looked up through the models and their options here.
  std::optional<std::vector<SessionModel>> Models;
  SessionOptionApply ModelApply;

  static constexpr auto JsonMembers() {
    return json::Fields("SessionOptions", json::Field("source", &SessionOptions::Source),
                        json::Field("sessionId", &SessionOptions::SessionID),
                        json::Field("catalogSource", &SessionOptions::CatalogSource),
                        json::Field("catalogVersion", &SessionOptions::CatalogVersion),
                        json::Field("authoritative", &SessionOptions::Authoritative),
                        json::Field("supported", &SessionOptions::Supported),
                        json::Field("current", &SessionOptions::Current, json::omitempty),
                        json::Field("models", &SessionOptions::Models),
                        json::Field("modelApply", &SessionOptions::ModelApply));
  }
  bool operator==(const SessionOptions&) const = default;
};

// ---------------------------------------------------------------------------
// Workspace requests. A node is named by WorkspaceID, TabID and PaneID on a
// herdr host and by Session, Window and PaneID on a tmux host. The client
// sends these (all but WorkspaceGitRequest) as compact ordered bodies built
// from the record's JSON form.

// Body of POST "/v1/workspaces/focus".
struct WorkspacesFocusRequest {
  // The two ways of naming a node share this one record. The members of the scheme not in use stay
  // empty strings, and their keys are still part of the record's JSON form.
  std::string WorkspaceID;
  std::string TabID;
  std::string Session;
  std::string Window;
  std::string PaneID;
  // Written also when false, so the receiver is told outright that falling back to a parent is not
  // wanted.
  bool AllowParentFallback = false;

  static constexpr auto JsonMembers() {
    return json::Fields(
        "WorkspacesFocusRequest", json::Field("workspaceId", &WorkspacesFocusRequest::WorkspaceID),
        json::Field("tabId", &WorkspacesFocusRequest::TabID),
        json::Field("session", &WorkspacesFocusRequest::Session),
        json::Field("window", &WorkspacesFocusRequest::Window),
        json::Field("paneId", &WorkspacesFocusRequest::PaneID),
        json::Field("allowParentFallback", &WorkspacesFocusRequest::AllowParentFallback));
  }
  bool operator==(const WorkspacesFocusRequest&) const = default;
};

// Body of POST "/v1/workspaces/close".
struct WorkspacesCloseRequest {
  // The same five node members as in WorkspacesFocusRequest, in the same order, but without the
  // fallback flag: a close request has no way to allow a parent in place of the node it names.
  std::string WorkspaceID;
  std::string TabID;
  std::string Session;
  std::string Window;
  std::string PaneID;

  static constexpr auto JsonMembers() {
    return json::Fields("WorkspacesCloseRequest",
                        json::Field("workspaceId", &WorkspacesCloseRequest::WorkspaceID),
                        json::Field("tabId", &WorkspacesCloseRequest::TabID),
                        json::Field("session", &WorkspacesCloseRequest::Session),
                        json::Field("window", &WorkspacesCloseRequest::Window),
                        json::Field("paneId", &WorkspacesCloseRequest::PaneID));
  }
  bool operator==(const WorkspacesCloseRequest&) const = default;
};

// Body of POST "/v1/workspaces/create".
struct WorkspacesCreateRequest {
  // The node members say where the new item goes, and the members from Cwd on describe it. Both
  // groups are flat in one body.
  std::string WorkspaceID;
  std::string TabID;
  std::string Session;
  std::string Window;
  std::string PaneID;
  std::string Cwd;
  std::string Label;
  std::string Direction;
  // Zero stands for no ratio given and is the one value that drops its key. A ratio of 0.5 is
  // written, so a caller cannot ask for an actual ratio of 0 through this record.
  double Ratio = 0;
  std::string Agent;

  static constexpr auto JsonMembers() {
    return json::Fields("WorkspacesCreateRequest",
                        json::Field("workspaceId", &WorkspacesCreateRequest::WorkspaceID),
                        json::Field("tabId", &WorkspacesCreateRequest::TabID),
                        json::Field("session", &WorkspacesCreateRequest::Session),
                        json::Field("window", &WorkspacesCreateRequest::Window),
                        json::Field("paneId", &WorkspacesCreateRequest::PaneID),
                        json::Field("cwd", &WorkspacesCreateRequest::Cwd),
                        json::Field("label", &WorkspacesCreateRequest::Label),
                        json::Field("direction", &WorkspacesCreateRequest::Direction),
                        json::Field("ratio", &WorkspacesCreateRequest::Ratio, json::omitempty),
                        json::Field("agent", &WorkspacesCreateRequest::Agent));
  }
  // Ratio is compared as an exact double: a request with 0.1 + 0.2 is not equal to one with 0.3. A
  // NaN would make a request unequal even to itself.
  bool operator==(const WorkspacesCreateRequest&) const = default;
};

// Body of POST "/v1/workspaces/launch".
struct WorkspacesLaunchRequest {
  // There is no workspace id in this one, and PaneID comes before Session and Window, unlike in
  // the other workspace requests. As all members are strings, initializing by position in the
  // order of another record would compile and fill the wrong members; name the members instead.
  std::string TabID;
  std::string PaneID;
  std::string Session;
  std::string Window;
  // Always written, even when empty, as in WorkspacesCreateRequest.
  std::string Agent;

  static constexpr auto JsonMembers() {
    return json::Fields("WorkspacesLaunchRequest",
                        json::Field("tabId", &WorkspacesLaunchRequest::TabID),
                        json::Field("paneId", &WorkspacesLaunchRequest::PaneID),
                        json::Field("session", &WorkspacesLaunchRequest::Session),
                        json::Field("window", &WorkspacesLaunchRequest::Window),
                        json::Field("agent", &WorkspacesLaunchRequest::Agent));
  }
  bool operator==(const WorkspacesLaunchRequest&) const = default;
};

// Body of POST "/v1/workspaces/rename".
struct WorkspacesRenameRequest {
  std::string WorkspaceID;
  std::string TabID;
  std::string Session;
  std::string Window;
  std::string PaneID;
  // Has no omitempty, so an empty label is sent as an empty string, which keeps it apart from a
  // body that names no label.
  std::string Label;

  static constexpr auto JsonMembers() {
    return json::Fields("WorkspacesRenameRequest",
                        json::Field("workspaceId", &WorkspacesRenameRequest::WorkspaceID),
                        json::Field("tabId", &WorkspacesRenameRequest::TabID),
                        json::Field("session", &WorkspacesRenameRequest::Session),
                        json::Field("window", &WorkspacesRenameRequest::Window),
                        json::Field("paneId", &WorkspacesRenameRequest::PaneID),
                        json::Field("label", &WorkspacesRenameRequest::Label));
  }
  bool operator==(const WorkspacesRenameRequest&) const = default;
};

// Body of POST "/v1/workspaces/move".
struct WorkspacesMoveRequest {
  // Without a PaneID: what this request can move is named by workspace and tab or by session and
  // window, not by pane.
  std::string WorkspaceID;
  std::string TabID;
  std::string Session;
  std::string Window;
  // Written also when 0, so a move to index 0 is stated and not lost as an empty value would be
  // under omitempty.
  int64_t Index = 0;

  static constexpr auto JsonMembers() {
    return json::Fields("WorkspacesMoveRequest",
                        json::Field("workspaceId", &WorkspacesMoveRequest::WorkspaceID),
                        json::Field("tabId", &WorkspacesMoveRequest::TabID),
                        json::Field("session", &WorkspacesMoveRequest::Session),
                        json::Field("window", &WorkspacesMoveRequest::Window),
                        json::Field("index", &WorkspacesMoveRequest::Index));
  }
  bool operator==(const WorkspacesMoveRequest&) const = default;
};

// Body of POST "/v1/workspaces/git" (written with the codec directly).
struct WorkspaceGitRequest {
  // Names the repository by directory and not by node, so none of the workspace, tab, session or
  // window members appear here.
  std::string Cwd;
  std::string Op;  // "pull", "push" or "fetch"

  static constexpr auto JsonMembers() {
    return json::Fields("WorkspaceGitRequest", json::Field("cwd", &WorkspaceGitRequest::Cwd),
                        json::Field("op", &WorkspaceGitRequest::Op));
  }
  bool operator==(const WorkspaceGitRequest&) const = default;
};

// Body of POST "/v1/workspaces/worktree/prepare" and ".../create".
struct WorktreeRequest {
  // One record serves both steps, prepare and create, so the same values can be sent twice without
  // converting between types. All three keys are written, and an empty Branch or Path reaches the
  // daemon as an empty string.
  std::string WorkspaceID;
  std::string Branch;
  std::string Path;

  static constexpr auto JsonMembers() {
    return json::Fields("WorktreeRequest", json::Field("workspaceId", &WorktreeRequest::WorkspaceID),
                        json::Field("branch", &WorktreeRequest::Branch),
                        json::Field("path", &WorktreeRequest::Path));
  }
  bool operator==(const WorktreeRequest&) const = default;
};

// Reply of the worktree prepare request.
struct WorktreePrepareResult {
  // Branch and Path below have the same names and types as in WorktreeRequest, so a caller can
  // copy them from this reply into the create request that follows.
  bool OK = false;
  std::string Kind;
  std::string RepoName;
  // RepoRoot and Root are two separate paths and both are always written; do not take one for the
  // other when building a path.
  std::string RepoRoot;
  std::string Root;
  std::string Branch;
  std::string Path;

  static constexpr auto JsonMembers() {
    return json::Fields("WorktreePrepareResult", json::Field("ok", &WorktreePrepareResult::OK),
                        json::Field("kind", &WorktreePrepareResult::Kind),
                        json::Field("repoName", &WorktreePrepareResult::RepoName),
                        json::Field("repoRoot", &WorktreePrepareResult::RepoRoot),
                        json::Field("root", &WorktreePrepareResult::Root),
                        json::Field("branch", &WorktreePrepareResult::Branch),
                        json::Field("path", &WorktreePrepareResult::Path));
  }
  bool operator==(const WorktreePrepareResult&) const = default;
};

// ---------------------------------------------------------------------------
// Host services.

struct FileEntry {
  std::string Name;
  std::string Path;
  std::string Type;
  // Size and Mtime are always written, so an empty file shows "size" 0. SourceTreeEntry differs in
  // this and leaves out a size of 0.
  int64_t Size = 0;
  int64_t Mtime = 0;
  std::string Mode;
  // Hidden is written either way, while Ignored appears only when true. A missing "ignored"
  // therefore means false.
  bool Hidden = false;
  bool Ignored = false;
  // Target and TargetType are each left out when empty, so an entry without a target has neither
  // key.
  std::string Target;
  std::string TargetType;

  // A plain entry has the seven keys from name to hidden; ignored, target and targetType are added
  // only when they have something to say.
  static constexpr auto JsonMembers() {
    return json::Fields("FileEntry", json::Field("name", &FileEntry::Name),
                        json::Field("path", &FileEntry::Path), json::Field("type", &FileEntry::Type),
                        json::Field("size", &FileEntry::Size),
                        json::Field("mtime", &FileEntry::Mtime),
                        json::Field("mode", &FileEntry::Mode),
                        json::Field("hidden", &FileEntry::Hidden),
                        json::Field("ignored", &FileEntry::Ignored, json::omitempty),
                        json::Field("target", &FileEntry::Target, json::omitempty),
                        json::Field("targetType", &FileEntry::TargetType, json::omitempty));
  }
  bool operator==(const FileEntry&) const = default;
};

// The git part of a directory listing. It is an object with a single key and not a bare string, so
// FilesListResult can hold it as one optional part.
struct FilesGit {
  std::string Root;

  static constexpr auto JsonMembers() {
    return json::Fields("FilesGit", json::Field("root", &FilesGit::Root));
  }
  bool operator==(const FilesGit&) const = default;
};

// Reply of GET "/v1/files/list".
struct FilesListResult {
  std::string Home;
  std::string Path;
  // Absent and empty are different here: an empty list is a directory with nothing in it, while no
  // list says nothing about its contents.
  std::optional<std::vector<FileEntry>> Entries;
  // When it is absent the "git" key is left out altogether, so readers test for the object and not
  // for an empty Root.
  std::optional<FilesGit> Git;

  static constexpr auto JsonMembers() {
    return json::Fields("FilesListResult", json::Field("home", &FilesListResult::Home),
                        json::Field("path", &FilesListResult::Path),
                        json::Field("entries", &FilesListResult::Entries),
                        json::Field("git", &FilesListResult::Git, json::omitempty));
  }
  bool operator==(const FilesListResult&) const = default;
};

// Body of POST "/v1/files/rename".
struct FilesRenameRequest {
  // Both paths are plain strings that are always written. The record neither compares them nor
  // checks that they differ.
  std::string From;
  std::string To;

  static constexpr auto JsonMembers() {
    return json::Fields("FilesRenameRequest", json::Field("from", &FilesRenameRequest::From),
                        json::Field("to", &FilesRenameRequest::To));
  }
  bool operator==(const FilesRenameRequest&) const = default;
};

// Body of POST "/v1/files/mkdir".
struct FilesMkdirRequest {
  std::string Path;

  static constexpr auto JsonMembers() {
    return json::Fields("FilesMkdirRequest", json::Field("path", &FilesMkdirRequest::Path));
  }
  bool operator==(const FilesMkdirRequest&) const = default;
};

// Body of POST "/v1/files/delete". The list is never absent: no paths are
// written as [].
struct FilesDeleteRequest {
  // Not an optional, in contrast to the other lists that are always written in this header. It can
  // be gone through without a test first.
  std::vector<std::string> Paths;

  static constexpr auto JsonMembers() {
    return json::Fields("FilesDeleteRequest", json::Field("paths", &FilesDeleteRequest::Paths));
  }
  bool operator==(const FilesDeleteRequest&) const = default;
};

// Body of POST "/v1/hosts/forward" (served by the desktop bridge).
struct HostForwardRequest {
  std::string Host;
  // One request can name several ports, while HostUnforwardRequest takes back just one. Undoing a
  // request for ports 3000 and 3001 takes two unforward requests.
  std::optional<std::vector<int64_t>> Ports;

  static constexpr auto JsonMembers() {
    return json::Fields("HostForwardRequest", json::Field("host", &HostForwardRequest::Host),
                        json::Field("ports", &HostForwardRequest::Ports));
  }
  bool operator==(const HostForwardRequest&) const = default;
};

// One forwarded port in the reply of HostForwards. Its host, port and pid are what a
// HostUnforwardRequest needs to name the same forward.
struct HostForward {
  std::string Host;
  int64_t Port = 0;
  // Zero stands for no known process: the key is then left out. No ordinary process has pid 0, so
  // no real value is lost by this.
  int64_t PID = 0;
  std::string Name;

  // Host "a", port 80, pid 0 and no name give just the keys host and port. The same values in a
  // HostUnforwardRequest also give "pid" 0, as that table has no omitempty.
  static constexpr auto JsonMembers() {
    return json::Fields("HostForward", json::Field("host", &HostForward::Host),
                        json::Field("port", &HostForward::Port),
                        json::Field("pid", &HostForward::PID, json::omitempty),
                        json::Field("name", &HostForward::Name, json::omitempty));
  }
  bool operator==(const HostForward&) const = default;
};

// Reply of GET "/v1/hosts/forwards"; absent forwards count as none.
struct HostForwards {
  // Testing for the list comes first; reading an absent optional as if it held one is undefined
  // behavior.
  std::optional<std::vector<HostForward>> Forwards;

  static constexpr auto JsonMembers() {
    return json::Fields("HostForwards", json::Field("forwards", &HostForwards::Forwards));
  }
  bool operator==(const HostForwards&) const = default;
};

// Body of POST "/v1/hosts/unforward".
struct HostUnforwardRequest {
  std::string Host;
  int64_t Port = 0;
  int64_t PID = 0;

  static constexpr auto JsonMembers() {
    return json::Fields("HostUnforwardRequest", json::Field("host", &HostUnforwardRequest::Host),
                        json::Field("port", &HostUnforwardRequest::Port),
                        json::Field("pid", &HostUnforwardRequest::PID));
  }
  bool operator==(const HostUnforwardRequest&) const = default;
};

// The desktop bridge's reply to forward and unforward requests.
struct OKResult {
  // The only content of the reply. It starts false, so success has to be stated by the bridge.
  bool OK = false;

  static constexpr auto JsonMembers() {
    return json::Fields("OKResult", json::Field("ok", &OKResult::OK));
  }
  bool operator==(const OKResult&) const = default;
};

// Body of POST "/v1/servers/kill".
struct KillServerRequest {
  std::string Host;
  int64_t Port = 0;
  // Port and PID are both always written, so the daemon gets the two together and a 0 is sent as
  // 0. Only Host and Force are left out when empty.
  int64_t PID = 0;
  // Written only when true, so a forced kill has to be asked for in the body.
  bool Force = false;

  static constexpr auto JsonMembers() {
    return json::Fields("KillServerRequest",
                        json::Field("host", &KillServerRequest::Host, json::omitempty),
                        json::Field("port", &KillServerRequest::Port),
                        json::Field("pid", &KillServerRequest::PID),
                        json::Field("force", &KillServerRequest::Force, json::omitempty));
  }
  bool operator==(const KillServerRequest&) const = default;
};

// The state of one integration. It is used both in the plain list and in the reply to an install
// or uninstall, so a new key shows up in both.
struct IntegrationStatus {
  std::string Target;
  std::string Status;
  std::string Path;
  // Missing and Advisories are plain vectors: nothing missing leaves the key out, and a reader
  // finds an empty list either way.
  std::vector<std::string> Missing;
  std::vector<std::string> Advisories;
  // Holds the failure for this one target, so a list can report an error for one integration and
  // still give the state of the others.
  std::string Error;
  bool NotInstalled = false;

  static constexpr auto JsonMembers() {
    return json::Fields("IntegrationStatus", json::Field("target", &IntegrationStatus::Target),
                        json::Field("status", &IntegrationStatus::Status),
                        json::Field("path", &IntegrationStatus::Path, json::omitempty),
                        json::Field("missing", &IntegrationStatus::Missing, json::omitempty),
                        json::Field("advisories", &IntegrationStatus::Advisories, json::omitempty),
                        json::Field("error", &IntegrationStatus::Error, json::omitempty),
                        json::Field("notInstalled", &IntegrationStatus::NotInstalled,
                                    json::omitempty));
  }
  bool operator==(const IntegrationStatus&) const = default;
};

// Reply of GET "/v1/integrations"; a reply without the list is malformed.
struct Integrations {
  // The member has the name of its own struct. C++ allows this only while the struct has no
  // constructor declared by the user, so adding one would not compile. The optional is what lets a
  // reader tell a reply without the list from one with an empty list.
  std::optional<std::vector<IntegrationStatus>> Integrations;

  // Inside the struct the bare name Integrations means the data member, which hides the type. That
  // is why the type is written with its namespace here and in the comparison below.
  static constexpr auto JsonMembers() {
    return json::Fields("Integrations",
                        json::Field("integrations", &gatewayapi::Integrations::Integrations));
  }
  bool operator==(const gatewayapi::Integrations&) const = default;
};

// Body of POST "/v1/integrations/install" or ".../uninstall" when the caller
// names targets (without targets the client sends {}).
struct IntegrationsRequest {
  // An empty list held here is written as an empty list, which is not the same body as {}. A
  // caller that means no particular targets has to skip this record and not send it empty.
  std::optional<std::vector<std::string>> Targets;

  static constexpr auto JsonMembers() {
    return json::Fields("IntegrationsRequest", json::Field("targets", &IntegrationsRequest::Targets));
  }
  bool operator==(const IntegrationsRequest&) const = default;
};

// What an install or uninstall did for one target. Reason is written only when there is one to
// give, while Target and Action are always there.
struct IntegrationInstallResult {
  std::string Target;
  std::string Action;
  std::string Reason;

  static constexpr auto JsonMembers() {
    return json::Fields("IntegrationInstallResult",
                        json::Field("target", &IntegrationInstallResult::Target),
                        json::Field("action", &IntegrationInstallResult::Action),
                        json::Field("reason", &IntegrationInstallResult::Reason, json::omitempty));
  }
  bool operator==(const IntegrationInstallResult&) const = default;
};

// Reply of the install and uninstall requests; both lists are required.
struct IntegrationsChangeResult {
  // This is the state list in the same form as in the reply of "/v1/integrations", so a caller can
  // take it over and need not ask again.
  std::optional<std::vector<IntegrationStatus>> Integrations;
  // What was done for each target, apart from the state in Integrations. The two lists can differ
  // in length, so match them by Target and not by position.
  std::optional<std::vector<IntegrationInstallResult>> Results;

  static constexpr auto JsonMembers() {
    return json::Fields("IntegrationsChangeResult",
                        json::Field("integrations", &IntegrationsChangeResult::Integrations),
                        json::Field("results", &IntegrationsChangeResult::Results));
  }
  bool operator==(const IntegrationsChangeResult&) const = default;
};

// Body of POST "/v1/settings": changes one setting of the daemon.
struct SettingsRequest {
  std::string Name;
  // A string whatever the setting is, so a caller has to turn a number or a boolean into text
  // first. An empty value is sent as such.
  std::string Value;

  static constexpr auto JsonMembers() {
    return json::Fields("SettingsRequest", json::Field("name", &SettingsRequest::Name),
                        json::Field("value", &SettingsRequest::Value));
  }
  bool operator==(const SettingsRequest&) const = default;
};

// ---------------------------------------------------------------------------
// Diff app.

// Body of POST "/v1/diff/start".
struct DiffStartRequest {
  // The directory is all the request says; it is written even when empty.
  std::string Cwd;

  static constexpr auto JsonMembers() {
    return json::Fields("DiffStartRequest", json::Field("cwd", &DiffStartRequest::Cwd));
  }
  bool operator==(const DiffStartRequest&) const = default;
};

// Where the changes being shown come from. Every kind of source shares this one record, and Type
// says which of the other members to expect.
struct ReviewSource {
  std::string Type;
  std::string Ref;
  std::string URL;
  // Zero means no number and leaves the key out, so a source without a number is not taken for
  // number 0.
  int64_t Number = 0;
  std::string Owner;
  std::string Repo;
  std::string Title;
  std::string HeadSHA;
  std::string Message;

  // Only "type" is always written. A source that is no more than a type has that single key, and
  // the eight others appear as they are filled in.
  static constexpr auto JsonMembers() {
    return json::Fields("ReviewSource", json::Field("type", &ReviewSource::Type),
                        json::Field("ref", &ReviewSource::Ref, json::omitempty),
                        json::Field("url", &ReviewSource::URL, json::omitempty),
                        json::Field("number", &ReviewSource::Number, json::omitempty),
                        json::Field("owner", &ReviewSource::Owner, json::omitempty),
                        json::Field("repo", &ReviewSource::Repo, json::omitempty),
                        json::Field("title", &ReviewSource::Title, json::omitempty),
                        json::Field("headSha", &ReviewSource::HeadSHA, json::omitempty),
                        json::Field("message", &ReviewSource::Message, json::omitempty));
  }
  bool operator==(const ReviewSource&) const = default;
};

// The full text of one file. DiffSection uses it for the old and new side of a change, and
// SourceBlob for a single file.
struct TextFile {
  std::string CacheKey;
  // Written even when empty, so an empty file is a TextFile with "contents" as an empty string. A
  // file that is not there at all is shown by the optional around the record.
  std::string Contents;
  std::string Name;

  static constexpr auto JsonMembers() {
    return json::Fields("TextFile", json::Field("cacheKey", &TextFile::CacheKey, json::omitempty),
                        json::Field("contents", &TextFile::Contents),
                        json::Field("name", &TextFile::Name));
  }
  bool operator==(const TextFile&) const = default;
};

// Stands beside content that may not have been loaded: how large it is, the limit and the reason.
// DiffSection and SourceBlob both carry it as an optional part.
struct DiffSectionSummary {
  // Written only when true, so a summary without "canLoad" says that the content cannot be loaded
  // on request.
  bool CanLoad = false;
  int64_t FileCount = 0;
  std::string Fingerprint;
  int64_t Limit = 0;
  std::string Reason;
  int64_t Size = 0;

  // Limit 100, Size 250 and all else at its default give the keys limit, reason and size. Reason
  // is there although empty, as it is the one key without omitempty; a count or size of 0 cannot
  // be told from one not given.
  static constexpr auto JsonMembers() {
    return json::Fields("DiffSectionSummary",
                        json::Field("canLoad", &DiffSectionSummary::CanLoad, json::omitempty),
                        json::Field("fileCount", &DiffSectionSummary::FileCount, json::omitempty),
                        json::Field("fingerprint", &DiffSectionSummary::Fingerprint,
                                    json::omitempty),
                        json::Field("limit", &DiffSectionSummary::Limit, json::omitempty),
                        json::Field("reason", &DiffSectionSummary::Reason),
                        json::Field("size", &DiffSectionSummary::Size, json::omitempty));
  }
  bool operator==(const DiffSectionSummary&) const = default;
};

// One part of the changes to a file. A file with both staged and unstaged changes can have one
// section for each, which is why ChangedFile holds a list.
struct DiffSection {
  bool Binary = false;
  std::string ID;
  std::string Kind;  // "commit", "pull-request", "staged" or "unstaged"
  // Left out when empty, so readers have to handle a section that gives no load state at all.
  std::string LoadState;
  // NewFile and OldFile are optional one by one, since an added file has no old side and a deleted
  // one no new side. Test each before reading it.
  std::optional<TextFile> NewFile;
  std::optional<TextFile> OldFile;
  // Always written, also when empty. A section for a binary file or one not yet loaded can thus
  // have an empty patch, which does not by itself mean that nothing changed.
  std::string Patch;
  std::optional<DiffSectionSummary> Summary;

  static constexpr auto JsonMembers() {
    return json::Fields("DiffSection", json::Field("binary", &DiffSection::Binary),
                        json::Field("id", &DiffSection::ID), json::Field("kind", &DiffSection::Kind),
                        json::Field("loadState", &DiffSection::LoadState, json::omitempty),
                        json::Field("newFile", &DiffSection::NewFile, json::omitempty),
                        json::Field("oldFile", &DiffSection::OldFile, json::omitempty),
                        json::Field("patch", &DiffSection::Patch),
                        json::Field("summary", &DiffSection::Summary, json::omitempty));
  }
  bool operator==(const DiffSection&) const = default;
};

// One file in the reply of "api/state", with its changes split into sections.
struct ChangedFile {
  std::string Fingerprint;
  // Left out when empty; for a renamed file it gives the path before the rename, while Path is the
  // current one.
  std::string OldPath;
  std::string Path;
  // Always written, and absent differs from empty, so code that goes through the sections has to
  // test for the list first.
  std::optional<std::vector<DiffSection>> Sections;
  std::string Status;  // "added", "modified", "deleted", "renamed" or "untracked"

  static constexpr auto JsonMembers() {
    return json::Fields("ChangedFile", json::Field("fingerprint", &ChangedFile::Fingerprint),
                        json::Field("oldPath", &ChangedFile::OldPath, json::omitempty),
                        json::Field("path", &ChangedFile::Path),
                        json::Field("sections", &ChangedFile::Sections),
                        json::Field("status", &ChangedFile::Status));
  }
  bool operator==(const ChangedFile&) const = default;
};

// Reply of "api/state".
struct RepositoryState {
  // Left out when empty. Git can have a detached HEAD, with no current branch, so readers have to
  // allow for a state without a branch name.
  std::string Branch;
  bool Dirty = false;
  // The key is always there, but the list may be absent. Dirty is a member of its own, so it need
  // not be derived from whether Files is empty.
  std::optional<std::vector<ChangedFile>> Files;
  std::string GeneratedAt;
  std::string LaunchPath;
  std::string Root;
  // Not an optional: a state always has a "source" object, which holds at least the "type" key.
  ReviewSource Source;

  static constexpr auto JsonMembers() {
    return json::Fields("RepositoryState",
                        json::Field("branch", &RepositoryState::Branch, json::omitempty),
                        json::Field("dirty", &RepositoryState::Dirty),
                        json::Field("files", &RepositoryState::Files),
                        json::Field("generatedAt", &RepositoryState::GeneratedAt),
                        json::Field("launchPath", &RepositoryState::LaunchPath),
                        json::Field("root", &RepositoryState::Root),
                        json::Field("source", &RepositoryState::Source));
  }
  bool operator==(const RepositoryState&) const = default;
};

// One branch in the reply of "api/branches", with its distance from the upstream branch.
struct BranchInfo {
  // Ahead and Behind are left out at 0, so a branch level with its upstream and one without an
  // upstream both lack the two keys. Upstream tells them apart.
  int64_t Ahead = 0;
  int64_t Behind = 0;
  bool Current = false;
  // The braces on this and the other strings change no value, as a std::string starts empty
  // anyway. They give each member an explicit initializer, so code may name only some members when
  // it builds a BranchInfo.
  std::string Name{};
  bool Remote = false;
  std::string ShortRef{};
  std::string Subject{};
  std::string Upstream{};
  std::string UpdatedAt{};

  static constexpr auto JsonMembers() {
    return json::Fields("BranchInfo", json::Field("ahead", &BranchInfo::Ahead, json::omitempty),
                        json::Field("behind", &BranchInfo::Behind, json::omitempty),
                        json::Field("current", &BranchInfo::Current),
                        json::Field("name", &BranchInfo::Name),
                        json::Field("remote", &BranchInfo::Remote),
                        json::Field("shortRef", &BranchInfo::ShortRef, json::omitempty),
                        json::Field("subject", &BranchInfo::Subject, json::omitempty),
                        json::Field("upstream", &BranchInfo::Upstream, json::omitempty),
                        json::Field("updatedAt", &BranchInfo::UpdatedAt, json::omitempty));
  }
  bool operator==(const BranchInfo&) const = default;
};

// Reply of "api/branches"; absent branches count as none.
struct BranchList {
  std::optional<std::vector<BranchInfo>> Branches;
  // The current branch by name, while each BranchInfo also has its own Current flag. The name is
  // left out when empty, the flag is written either way.
  std::string Current;
  std::string Root;

  static constexpr auto JsonMembers() {
    return json::Fields("BranchList", json::Field("branches", &BranchList::Branches),
                        json::Field("current", &BranchList::Current, json::omitempty),
                        json::Field("root", &BranchList::Root));
  }
  bool operator==(const BranchList&) const = default;
};

// One member of "entries" in the reply of "api/history".
struct HistoryEntry {
  std::string Author;
  std::string AuthorEmail;
  std::string CommittedAt;
  // A list because a merge commit has two or more parents and the first commit of a repository has
  // none. Code that takes the first parent has to check that there is one.
  std::optional<std::vector<std::string>> Parents;
  // Ref and ShortRef are both written in full by the sender, so readers need not cut a short form
  // themselves. Use Ref to identify the commit: short forms can stop being unique as a repository
  // grows.
  std::string Ref;
  std::string ShortRef;
  std::string Subject;

  // AuthorEmail is the one key that may be missing; the rest are written even when empty.
  static constexpr auto JsonMembers() {
    return json::Fields("HistoryEntry", json::Field("author", &HistoryEntry::Author),
                        json::Field("authorEmail", &HistoryEntry::AuthorEmail, json::omitempty),
                        json::Field("committedAt", &HistoryEntry::CommittedAt),
                        json::Field("parents", &HistoryEntry::Parents),
                        json::Field("ref", &HistoryEntry::Ref),
                        json::Field("shortRef", &HistoryEntry::ShortRef),
                        json::Field("subject", &HistoryEntry::Subject));
  }
  bool operator==(const HistoryEntry&) const = default;
};

// One member of "entries" in the reply of "api/source/tree".
struct SourceTreeEntry {
  bool Ignored = false;
  std::string Name;
  std::string Path;
  // Zero leaves the key out, so a missing "size" may simply be an empty file. Decide what an entry
  // is by Type and not by its size.
  int64_t Size = 0;
  std::string Type;

  static constexpr auto JsonMembers() {
    return json::Fields("SourceTreeEntry",
                        json::Field("ignored", &SourceTreeEntry::Ignored, json::omitempty),
                        json::Field("name", &SourceTreeEntry::Name),
                        json::Field("path", &SourceTreeEntry::Path),
                        json::Field("size", &SourceTreeEntry::Size, json::omitempty),
                        json::Field("type", &SourceTreeEntry::Type));
  }
  bool operator==(const SourceTreeEntry&) const = default;
};

// Reply of "api/source/blob".
struct SourceBlob {
  bool Binary = false;
  // Absent when the reply carries no text, and then the key is left out. Binary, LoadState and
  // Summary are the members to turn to for the reason.
  std::optional<TextFile> File;
  std::string LoadState;
  std::string Path;
  // Left out when empty, while Path and Root are always written, so a blob can come without naming
  // a ref.
  std::string Ref;
  std::string Root;
  std::optional<DiffSectionSummary> Summary;

  static constexpr auto JsonMembers() {
    return json::Fields("SourceBlob", json::Field("binary", &SourceBlob::Binary),
                        json::Field("file", &SourceBlob::File, json::omitempty),
                        json::Field("loadState", &SourceBlob::LoadState, json::omitempty),
                        json::Field("path", &SourceBlob::Path),
                        json::Field("ref", &SourceBlob::Ref, json::omitempty),
                        json::Field("root", &SourceBlob::Root),
                        json::Field("summary", &SourceBlob::Summary, json::omitempty));
  }
  bool operator==(const SourceBlob&) const = default;
};

// Reply of "api/source/files"; absent files count as none.
struct SourceFiles {
  // Paths only, in contrast to the full records of SourceTreeEntry. The list is an optional, so
  // test for it before going through it.
  std::optional<std::vector<std::string>> Files;
  std::string Root;
  // When true, a path that is not in Files may still exist, so a failed search in the list proves
  // nothing. It is written only when true.
  bool Truncated = false;

  static constexpr auto JsonMembers() {
    return json::Fields("SourceFiles", json::Field("files", &SourceFiles::Files),
                        json::Field("root", &SourceFiles::Root),
                        json::Field("truncated", &SourceFiles::Truncated, json::omitempty));
  }
  bool operator==(const SourceFiles&) const = default;
};

}  // namespace hook::gatewayapi

// Every record above, its codec compiled once in requests.cpp.
#define HOOK_GATEWAYAPI_REQUEST_RECORDS(X) \
  X(PromptImage) X(PromptRequest) X(PasteImageRequest) X(UploadRequest) X(UploadResult) \
  X(KeysRequest) X(ApprovalAnswerRequest) X(QuestionPrompt) X(QuestionAnswer) \
  X(QuestionAnswerRequest) X(PlanPrompt) X(PlanAnswerRequest) X(RewindRequest) \
  X(RewindResult) X(ComposerSuggestion) X(ComposerSuggestions) X(SessionOptionChoice) \
  X(SessionOptionApply) X(SessionModelOption) X(SessionModel) X(SessionOptions) \
  X(WorkspacesFocusRequest) X(WorkspacesCloseRequest) X(WorkspacesCreateRequest) \
  X(WorkspacesLaunchRequest) X(WorkspacesRenameRequest) X(WorkspacesMoveRequest) \
  X(WorkspaceGitRequest) X(WorktreeRequest) X(WorktreePrepareResult) X(FileEntry) \
  X(FilesGit) X(FilesListResult) X(FilesRenameRequest) X(FilesMkdirRequest) \
  X(FilesDeleteRequest) X(HostForwardRequest) X(HostForward) X(HostForwards) \
  X(HostUnforwardRequest) X(OKResult) X(KillServerRequest) X(IntegrationStatus) \
  X(Integrations) X(IntegrationsRequest) X(IntegrationInstallResult) \
  X(IntegrationsChangeResult) X(SettingsRequest) X(DiffStartRequest) X(ReviewSource) \
  X(TextFile) X(DiffSectionSummary) X(DiffSection) X(ChangedFile) X(RepositoryState) \
  X(BranchInfo) X(BranchList) X(HistoryEntry) X(SourceTreeEntry) X(SourceBlob) \
  X(SourceFiles)
// Turns one name of the list into one declaration: PromptImage becomes
// BASE_JSON_EXTERN_RECORD(hook::gatewayapi::PromptImage). The name is fully qualified because the
// list is expanded here at global scope, after the namespace has closed.
#define HOOK_GATEWAYAPI_EXTERN(T) BASE_JSON_EXTERN_RECORD(hook::gatewayapi::T)
// Runs the helper over the whole list. A new record has to be added to the list as well as
// declared above, or it gets no declaration here. The helper is undefined again right after, while
// the list stays defined so that it can be expanded with another macro elsewhere.
HOOK_GATEWAYAPI_REQUEST_RECORDS(HOOK_GATEWAYAPI_EXTERN)
#undef HOOK_GATEWAYAPI_EXTERN
