// Records the daemon pushes on the event socket ("/events"), the host state
// they describe (terminal context, agent status, servers, simulators, usage,
// metrics) and the workspace tree with its companions.
//
// Codec conventions shared by every record of this package (see base/json):
//  - a member marked omitempty is left out when false, 0, empty text, an
//    empty list or map, or absent;
//  - an optional list (std::optional<std::vector<T>>) stands for a list that
//    may be absent: written as null when absent and as [] when empty, unless
//    left out; read back as absent from null. Readers treat an absent list
//    like an empty one (ListOf) unless a record says otherwise;
//  - a plain std::vector is a list that is never absent (written as []);
//  - "integer" members are int64_t (the daemon's int is 64-bit); a fraction
//    or exponent in one of them fails the whole record;
//  - members without a table entry live in memory only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/time.h"
#include "hook/gatewayapi/codec.h"

namespace hook::gatewayapi {

namespace json = base::json;

// ---------------------------------------------------------------------------
// Agent status texts; an empty or other text counts as unknown.
inline constexpr std::string_view kStatusWorking = "working";
// Matched byte for byte by IsKnownAgentStatus, so "Idle" or "idle " counts as unknown.
inline constexpr std::string_view kStatusIdle = "idle";
inline constexpr std::string_view kStatusBlocked = "blocked";
// IsKnownAgentStatus names the four constants one by one: a fifth constant added here stays
// unknown until it is added there as well.
inline constexpr std::string_view kStatusDone = "done";

// Whether status is one of the four known agent status texts (exact).
bool IsKnownAgentStatus(std::string_view status);

// ---------------------------------------------------------------------------
// The daemon's identity.

// Capability names the desktop tests (exact, case-sensitive members of
// GatewayInfo::Capabilities).
inline constexpr std::string_view kCapabilityTranscriptsV2 = "transcripts.v2";
inline constexpr std::string_view kCapabilityPromptImages = "prompt.images";
inline constexpr std::string_view kCapabilityPromptSendNow = "prompt.send-now";
inline constexpr std::string_view kCapabilityQuestionsText = "questions.text";
// The version is part of the name. HasCapability compares whole texts, so a host that lists only
// "files" or "files.v2" answers no for this one.
inline constexpr std::string_view kCapabilityFilesV1 = "files.v1";
inline constexpr std::string_view kCapabilityRestart = "restart";

// An untouched record is written as {"version":"","protocolVersion":0,"capabilities":null}; only
// the host name disappears when empty.
struct GatewayInfo {
  std::string Version;
  int64_t ProtocolVersion = 0;
  // Absent and empty differ under == and on the wire (null against []), but HasCapability goes
  // through ListOf and answers no for both.
  std::optional<std::vector<std::string>> Capabilities;
  std::string Hostname;

  // Whether Capabilities holds name exactly (no case folding, no trimming).
  bool HasCapability(std::string_view name) const;

  // The table ties each wire name to a C++ member, so renaming the member leaves the wire alone
  // while changing the text breaks it. The first argument is the record name used in decoding
  // errors, and members are written in table order. A member added to the struct but not here
  // still compiles, yet is neither read nor written.
  static constexpr auto JsonMembers() {
    return json::Fields("GatewayInfo", json::Field("version", &GatewayInfo::Version),
                        json::Field("protocolVersion", &GatewayInfo::ProtocolVersion),
                        json::Field("capabilities", &GatewayInfo::Capabilities),
                        json::Field("hostname", &GatewayInfo::Hostname, json::omitempty));
  }
  // Compares every data member, table entry or not. The same form is used by all records here, so
  // a new member takes part in comparisons by itself.
  bool operator==(const GatewayInfo&) const = default;
};

// Whether a host whose last gateway record is info (nullptr before the first
// one) offers the capability: before any gateway record every test answers
// no. (Transcript support, which is unknown until then, has its own
// three-way test in the transcript session.)
bool HostHasCapability(const GatewayInfo* info, std::string_view name);

// The daemon's answer to a watch frame.
struct EventWatchAck {
  // An untouched answer writes the six plain flags as false and leaves out the two marked
  // omitempty, workspacesUnavailable and metricsDisabled.
  bool Workspaces = false;
  // Left out when false, so a reader that finds no such member gets false, the default. It is a
  // flag of its own: the codec does not tie it to Workspaces, and both can arrive true.
  bool WorkspacesUnavailable = false;
  bool Agent = false;
  bool Context = false;
  bool Usage = false;
  bool Metrics = false;
  // Follows the same rule as WorkspacesUnavailable, beside Metrics.
  bool MetricsDisabled = false;
  bool Files = false;

  static constexpr auto JsonMembers() {
    return json::Fields(
        "EventWatchAck", json::Field("workspaces", &EventWatchAck::Workspaces),
        json::Field("workspacesUnavailable", &EventWatchAck::WorkspacesUnavailable,
                    json::omitempty),
        json::Field("agent", &EventWatchAck::Agent), json::Field("context", &EventWatchAck::Context),
        json::Field("usage", &EventWatchAck::Usage), json::Field("metrics", &EventWatchAck::Metrics),
        json::Field("metricsDisabled", &EventWatchAck::MetricsDisabled, json::omitempty),
        json::Field("files", &EventWatchAck::Files));
  }
  bool operator==(const EventWatchAck&) const = default;
};

// The agent member of the desktop's watch frame.
struct EventWatchAgent {
  // Neither text is marked omitempty, so an unset agent is written as {"source":"","session":""}
  // and not as {}.
  std::string Source;
  std::string Session;

  static constexpr auto JsonMembers() {
    return json::Fields("EventWatchAgent", json::Field("source", &EventWatchAgent::Source),
                        json::Field("session", &EventWatchAgent::Session));
  }
  bool operator==(const EventWatchAgent&) const = default;
};

// ---------------------------------------------------------------------------
// Terminal context.

struct TmuxContext {
  // All six members are written whatever they hold: a pane outside copy mode says "copyMode":false
  // and "scrollPosition":0 outright.
  std::string Session;
  std::string Window;
  std::string Pane;
  bool CopyMode = false;
  // An integer member: "scrollPosition":12 is read, while 12.0 fails this record and the frame
  // around it.
  int64_t ScrollPosition = 0;
  int64_t HistorySize = 0;

  static constexpr auto JsonMembers() {
    return json::Fields("TmuxContext", json::Field("session", &TmuxContext::Session),
                        json::Field("window", &TmuxContext::Window),
                        json::Field("pane", &TmuxContext::Pane),
                        json::Field("copyMode", &TmuxContext::CopyMode),
                        json::Field("scrollPosition", &TmuxContext::ScrollPosition),
                        json::Field("historySize", &TmuxContext::HistorySize));
  }
  bool operator==(const TmuxContext&) const = default;
};

// Both members vanish when empty, so an untouched record is written as {}. In TerminalContext it
// is the presence of the record that counts, not its contents.
struct ZellijContext {
  std::string Session;
  std::string Pane;

  static constexpr auto JsonMembers() {
    return json::Fields("ZellijContext",
                        json::Field("session", &ZellijContext::Session, json::omitempty),
                        json::Field("pane", &ZellijContext::Pane, json::omitempty));
  }
  bool operator==(const ZellijContext&) const = default;
};

// With a tree of kind "herdr", a context whose PaneID and TabID are both set
// names the focused node as that pane within that tab.
struct HerdrContext {
  std::string Session;
  // Written even when empty, unlike Session, so an empty text on the wire does not say whether the
  // raw session was learned; RawSessionKnown carries that in memory.
  std::string RawSession;
  // Left out when empty, as is TabID. Test both for empty text before taking this context as the
  // focused node.
  std::string PaneID;
  bool CopyMode = false;
  int64_t ScrollPosition = 0;
  int64_t HistorySize = 0;
  std::string WorkspaceID;
  std::string TabID;
  std::string Tab;
  bool RawSessionKnown = false;  // in memory only: whether RawSession was learned

  // RawSessionKnown has no entry, so decoding leaves it as it was: false in a new record, even if
  // the text held a rawSession. Code that learns the value has to set the flag itself.
  static constexpr auto JsonMembers() {
    return json::Fields("HerdrContext",
                        json::Field("session", &HerdrContext::Session, json::omitempty),
                        json::Field("rawSession", &HerdrContext::RawSession),
                        json::Field("paneId", &HerdrContext::PaneID, json::omitempty),
                        json::Field("copyMode", &HerdrContext::CopyMode),
                        json::Field("scrollPosition", &HerdrContext::ScrollPosition),
                        json::Field("historySize", &HerdrContext::HistorySize),
                        json::Field("workspaceId", &HerdrContext::WorkspaceID, json::omitempty),
                        json::Field("tabId", &HerdrContext::TabID, json::omitempty),
                        json::Field("tab", &HerdrContext::Tab, json::omitempty));
  }
  // RawSessionKnown takes part, so two contexts with the same wire text can still compare unequal.
  bool operator==(const HerdrContext&) const = default;
};

// Only pane is written when empty: an untouched record gives {"pane":""}.
struct MuxContext {
  std::string Session;
  std::string Window;
  std::string Pane;
  std::string Title;
  std::string SessionLabel;

  static constexpr auto JsonMembers() {
    return json::Fields("MuxContext", json::Field("session", &MuxContext::Session, json::omitempty),
                        json::Field("window", &MuxContext::Window, json::omitempty),
                        json::Field("pane", &MuxContext::Pane),
                        json::Field("title", &MuxContext::Title, json::omitempty),
                        json::Field("sessionLabel", &MuxContext::SessionLabel, json::omitempty));
  }
  bool operator==(const MuxContext&) const = default;
};

// Lines is a plain list marked omitempty, so a block without lines is written as {"type":"t"} and
// has no separate absent state. AgentStatusEphemeral differs in just this.
struct AgentEphemeralBlock {
  std::string Type;
  std::vector<std::string> Lines;

  static constexpr auto JsonMembers() {
    return json::Fields("AgentEphemeralBlock", json::Field("type", &AgentEphemeralBlock::Type),
                        json::Field("lines", &AgentEphemeralBlock::Lines, json::omitempty));
  }
  bool operator==(const AgentEphemeralBlock&) const = default;
};

// The two lists follow different rules: without options the wire says "options":null or [], while
// an empty Keys is not written at all. The codec does not compare their lengths, so check the size
// of each before indexing one by a position in the other.
struct AgentPlanMenu {
  std::string Title;
  std::optional<std::vector<std::string>> Options;
  std::vector<std::string> Keys;

  static constexpr auto JsonMembers() {
    return json::Fields("AgentPlanMenu", json::Field("title", &AgentPlanMenu::Title),
                        json::Field("options", &AgentPlanMenu::Options),
                        json::Field("keys", &AgentPlanMenu::Keys, json::omitempty));
  }
  bool operator==(const AgentPlanMenu&) const = default;
};

// An untouched command is written as {"name":"","openTerminalOnRun":false}; the two other texts
// appear only when filled.
struct ChatCommand {
  std::string Name;
  std::string Description;
  std::string InputHint;
  bool OpenTerminalOnRun = false;

  static constexpr auto JsonMembers() {
    return json::Fields("ChatCommand", json::Field("name", &ChatCommand::Name),
                        json::Field("description", &ChatCommand::Description, json::omitempty),
                        json::Field("inputHint", &ChatCommand::InputHint, json::omitempty),
                        json::Field("openTerminalOnRun", &ChatCommand::OpenTerminalOnRun));
  }
  bool operator==(const ChatCommand&) const = default;
};

// Every table entry is marked omitempty, so an untouched agent is written as {}. A reader has to
// be ready for any member to be missing, the name and status included.
struct AgentContext {
  std::string Name;
  // Decoding takes any text here. Pass it to IsKnownAgentStatus before relying on it; a missing
  // status reads as empty and counts as unknown.
  std::string Status;
  std::string Source;
  std::string ModelName;
  std::string Session;
  std::string SessionKind;
  std::string Pane;
  std::string TerminalID;
  std::optional<AgentEphemeralBlock> Ephemeral;
  std::optional<AgentPlanMenu> PlanMenu;
  // Kept as raw JSON: its contents are not matched against a record when the agent is read, so
  // whoever needs them decodes them in a second step.
  json::RawMessage Prompt;
  std::vector<ChatCommand> Commands;
  // A double, so a time with a fraction or exponent is accepted where an int64_t member would fail
  // the record. 0 is left out when written and cannot be told from a time that was not sent.
  double StatusChangedAt = 0;
  bool StatusChangedAtApprox = false;
  // It does count in ==, so an agent with this path set is unequal to the same agent after a trip
  // over the wire, where the path comes back empty.
  std::string CodexRolloutPath;  // in memory only (daemon side)

  static constexpr auto JsonMembers() {
    return json::Fields(
        "AgentContext", json::Field("name", &AgentContext::Name, json::omitempty),
        json::Field("status", &AgentContext::Status, json::omitempty),
        json::Field("source", &AgentContext::Source, json::omitempty),
        json::Field("modelName", &AgentContext::ModelName, json::omitempty),
        json::Field("session", &AgentContext::Session, json::omitempty),
        json::Field("sessionKind", &AgentContext::SessionKind, json::omitempty),
        json::Field("pane", &AgentContext::Pane, json::omitempty),
        json::Field("terminalId", &AgentContext::TerminalID, json::omitempty),
        json::Field("ephemeral", &AgentContext::Ephemeral, json::omitempty),
        json::Field("planMenu", &AgentContext::PlanMenu, json::omitempty),
        json::Field("prompt", &AgentContext::Prompt, json::omitempty),
        json::Field("commands", &AgentContext::Commands, json::omitempty),
        json::Field("statusChangedAt", &AgentContext::StatusChangedAt, json::omitempty),
        json::Field("statusChangedAtApprox", &AgentContext::StatusChangedAtApprox,
                    json::omitempty));
  }
  bool operator==(const AgentContext&) const = default;
};

// The pull request of a branch.
struct BranchPullRequest {
  // Three members are written even when unset: an untouched record gives
  // {"number":0,"title":"","url":""}.
  std::string BaseRefName;
  std::string Checks;
  bool Draft = false;
  std::string HeadRefName;
  int64_t Number = 0;
  std::string State;
  std::string Title;
  std::string URL;

  // The entries run in alphabetical order of their wire names, which is therefore the order on the
  // wire.
  static constexpr auto JsonMembers() {
    return json::Fields(
        "BranchPullRequest",
        json::Field("baseRefName", &BranchPullRequest::BaseRefName, json::omitempty),
        json::Field("checks", &BranchPullRequest::Checks, json::omitempty),
        json::Field("draft", &BranchPullRequest::Draft, json::omitempty),
        json::Field("headRefName", &BranchPullRequest::HeadRefName, json::omitempty),
        json::Field("number", &BranchPullRequest::Number),
        json::Field("state", &BranchPullRequest::State, json::omitempty),
        json::Field("title", &BranchPullRequest::Title), json::Field("url", &BranchPullRequest::URL));
  }
  bool operator==(const BranchPullRequest&) const = default;
};

// Dirty is written even when false, but Ahead only when it is not 0: a clean checkout level with
// its remote gives just repo, branch and "dirty":false. WorkspaceGit treats dirty the other way.
struct GitContext {
  std::string Repo;
  std::string Branch;
  bool Dirty = false;
  int64_t Ahead = 0;
  // Optional, so that a branch without a pull request is told by absence and not by a number of 0.
  std::optional<BranchPullRequest> PR;

  static constexpr auto JsonMembers() {
    return json::Fields("GitContext", json::Field("repo", &GitContext::Repo),
                        json::Field("branch", &GitContext::Branch, json::omitempty),
                        json::Field("dirty", &GitContext::Dirty),
                        json::Field("ahead", &GitContext::Ahead, json::omitempty),
                        json::Field("pr", &GitContext::PR, json::omitempty));
  }
  bool operator==(const GitContext&) const = default;
};

// The terminal that has the focus in the watched multiplexer, with its agent
// and repository. Kind names which of Tmux, Zellij, Herdr and Mux is filled.
struct TerminalContext {
  // The codec does not check this text against the four records below: a frame without the record
  // it names decodes without error. Test the optional itself before reading through it.
  std::string Kind;
  std::optional<TmuxContext> Tmux;
  std::optional<ZellijContext> Zellij;
  std::optional<HerdrContext> Herdr;
  std::optional<MuxContext> Mux;
  // Absent on its own, apart from the multiplexer records: a terminal can have the focus without
  // an agent or a repository being given.
  std::optional<AgentContext> Agent;
  std::string Cwd;
  std::optional<GitContext> Git;
  std::string Warning;

  // An untouched context is written as {"kind":""}, since every other entry is marked omitempty.
  static constexpr auto JsonMembers() {
    return json::Fields("TerminalContext", json::Field("kind", &TerminalContext::Kind),
                        json::Field("tmux", &TerminalContext::Tmux, json::omitempty),
                        json::Field("zellij", &TerminalContext::Zellij, json::omitempty),
                        json::Field("herdr", &TerminalContext::Herdr, json::omitempty),
                        json::Field("mux", &TerminalContext::Mux, json::omitempty),
                        json::Field("agent", &TerminalContext::Agent, json::omitempty),
                        json::Field("cwd", &TerminalContext::Cwd, json::omitempty),
                        json::Field("git", &TerminalContext::Git, json::omitempty),
                        json::Field("warning", &TerminalContext::Warning, json::omitempty));
  }
  bool operator==(const TerminalContext&) const = default;
};

// ---------------------------------------------------------------------------
// Agent status.

// Like AgentEphemeralBlock, but Lines is always written.
struct AgentStatusEphemeral {
  // An untouched record is written as {"type":"","lines":null}. Read Lines through ListOf, which
  // turns the absent list into an empty one.
  std::string Type;
  std::optional<std::vector<std::string>> Lines;

  static constexpr auto JsonMembers() {
    return json::Fields("AgentStatusEphemeral", json::Field("type", &AgentStatusEphemeral::Type),
                        json::Field("lines", &AgentStatusEphemeral::Lines));
  }
  bool operator==(const AgentStatusEphemeral&) const = default;
};

// Only the action ID is written when empty; title, message, tool name and time appear when set. A
// reader should have something to show for an approval that carries nothing but its ID.
struct AgentPendingApproval {
  std::string ActionID;
  std::string Title;
  std::string Message;
  std::string ToolName;
  double OpenedAt = 0;

  static constexpr auto JsonMembers() {
    return json::Fields("AgentPendingApproval",
                        json::Field("actionId", &AgentPendingApproval::ActionID),
                        json::Field("title", &AgentPendingApproval::Title, json::omitempty),
                        json::Field("message", &AgentPendingApproval::Message, json::omitempty),
                        json::Field("toolName", &AgentPendingApproval::ToolName, json::omitempty),
                        json::Field("openedAt", &AgentPendingApproval::OpenedAt, json::omitempty));
  }
  bool operator==(const AgentPendingApproval&) const = default;
};

// Live status of a watched agent session. PendingPrompt holds a
// PendingPrompt record as raw JSON.
struct AgentWatchStatus {
  // Source, Session and Status are written even when empty; the other thirteen members are left
  // out until they hold something.
  std::string Source;
  std::string Session;
  // Any text is accepted here too, with the same test by IsKnownAgentStatus as for
  // AgentContext::Status.
  std::string Status;
  double StatusChangedAt = 0;
  bool StatusChangedAtApprox = false;
  std::string ModelName;
  std::string Title;
  // 0 is left out when written, so a reader cannot tell 0 from a value that was not sent.
  int64_t ContextRemaining = 0;
  std::optional<AgentStatusEphemeral> Ephemeral;
  std::optional<AgentPlanMenu> PlanMenu;
  // Reading takes two steps: this record first, then the raw text as a PendingPrompt. With
  // {"kind":5} inside, the status still decodes and only the second step fails, so a bad prompt
  // does not cost the rest of the status. Inside this struct the plain name means the member, not
  // the record type.
  json::RawMessage PendingPrompt;
  double PendingPromptAt = 0;
  std::string PromptSuggestion;
  std::optional<AgentPendingApproval> PendingApproval;
  std::string Cwd;
  // A plain list left out when empty: an agent without commands and a message that does not
  // mention them read the same.
  std::vector<ChatCommand> Commands;

  static constexpr auto JsonMembers() {
    return json::Fields(
        "AgentWatchStatus", json::Field("source", &AgentWatchStatus::Source),
        json::Field("session", &AgentWatchStatus::Session),
        json::Field("status", &AgentWatchStatus::Status),
        json::Field("statusChangedAt", &AgentWatchStatus::StatusChangedAt, json::omitempty),
        json::Field("statusChangedAtApprox", &AgentWatchStatus::StatusChangedAtApprox,
                    json::omitempty),
        json::Field("modelName", &AgentWatchStatus::ModelName, json::omitempty),
        json::Field("title", &AgentWatchStatus::Title, json::omitempty),
        json::Field("contextRemaining", &AgentWatchStatus::ContextRemaining, json::omitempty),
        json::Field("ephemeral", &AgentWatchStatus::Ephemeral, json::omitempty),
        json::Field("planMenu", &AgentWatchStatus::PlanMenu, json::omitempty),
        json::Field("pendingPrompt", &AgentWatchStatus::PendingPrompt, json::omitempty),
        json::Field("pendingPromptAt", &AgentWatchStatus::PendingPromptAt, json::omitempty),
        json::Field("promptSuggestion", &AgentWatchStatus::PromptSuggestion, json::omitempty),
        json::Field("pendingApproval", &AgentWatchStatus::PendingApproval, json::omitempty),
        json::Field("cwd", &AgentWatchStatus::Cwd, json::omitempty),
        json::Field("commands", &AgentWatchStatus::Commands, json::omitempty));
  }
  bool operator==(const AgentWatchStatus&) const = default;
};

// Description is written even when empty, while Preview is left out: an untouched option gives
// {"label":"","description":""}.
struct PendingQuestionOption {
  std::string Label;
  std::string Description;
  std::string Preview;

  static constexpr auto JsonMembers() {
    return json::Fields("PendingQuestionOption", json::Field("label", &PendingQuestionOption::Label),
                        json::Field("description", &PendingQuestionOption::Description),
                        json::Field("preview", &PendingQuestionOption::Preview, json::omitempty));
  }
  bool operator==(const PendingQuestionOption&) const = default;
};

// An untouched question is written as
// {"header":"","question":"","multiSelect":false,"options":null}.
struct PendingQuestion {
  std::string ID;
  std::string Header;
  std::string Question;
  bool MultiSelect = false;
  // May be absent, so go through ListOf to loop over it or to ask its size.
  std::optional<std::vector<PendingQuestionOption>> Options;
  bool HasPreview = false;
  // Optional so that index 0 and no index differ in memory. The codec does not compare it with
  // Options: -1 or 7 decodes even with three options, so check that it is present, not negative
  // and below the size before indexing.
  std::optional<int64_t> RecommendedIndex;

  static constexpr auto JsonMembers() {
    return json::Fields("PendingQuestion", json::Field("id", &PendingQuestion::ID, json::omitempty),
                        json::Field("header", &PendingQuestion::Header),
                        json::Field("question", &PendingQuestion::Question),
                        json::Field("multiSelect", &PendingQuestion::MultiSelect),
                        json::Field("options", &PendingQuestion::Options),
                        json::Field("hasPreview", &PendingQuestion::HasPreview, json::omitempty),
                        json::Field("recommendedIndex", &PendingQuestion::RecommendedIndex,
                                    json::omitempty));
  }
  bool operator==(const PendingQuestion&) const = default;
};

// Kinds of pending prompt that count; any other kind is no pending prompt.
inline constexpr std::string_view kPendingPromptQuestion = "question";
inline constexpr std::string_view kPendingPromptPlan = "plan";

// Carried as raw JSON in AgentWatchStatus::PendingPrompt.
struct PendingPrompt {
  // Any text decodes without error, so compare it with the two constants above before using the
  // other members.
  std::string Kind;
  std::string ToolUseID;
  // The codec does not tie this list to Kind: a question prompt without questions decodes and
  // leaves it empty. Check for that before taking the first one.
  std::vector<PendingQuestion> Questions;
  std::string Plan;
  std::string PlanFilePath;

  // Everything but the kind is left out when empty, so a prompt with only its kind set to "plan"
  // is written as {"kind":"plan"}.
  static constexpr auto JsonMembers() {
    return json::Fields("PendingPrompt", json::Field("kind", &PendingPrompt::Kind),
                        json::Field("toolUseId", &PendingPrompt::ToolUseID, json::omitempty),
                        json::Field("questions", &PendingPrompt::Questions, json::omitempty),
                        json::Field("plan", &PendingPrompt::Plan, json::omitempty),
                        json::Field("planFilePath", &PendingPrompt::PlanFilePath, json::omitempty));
  }
  bool operator==(const PendingPrompt&) const = default;
};

// ---------------------------------------------------------------------------
// Discovered servers and simulators.

// A web server that runs on the host.
struct HTTPServer {
  // Seven members are written even when unset: id, kind, name, host, port, origin and
  // isCurrentContext. The others appear only when they hold something.
  std::string ID;
  std::string Kind;
  std::string Name;
  std::string Host;
  // Decoding checks only that this is a whole number that fits 64 bits: -1 and 70000 both pass.
  // Check for 1 to 65535 before opening a connection.
  int64_t Port = 0;
  std::string DeviceName;
  // Null, missing and [] all read as an empty list, so no test for absence is needed.
  std::vector<int64_t> HelperPorts;
  std::string Origin;
  std::string Process;
  std::string Source;
  // 0 is left out when written, so it stands for a process ID that is not given.
  int64_t PID = 0;
  std::string Cwd;
  std::optional<GitContext> Git;
  bool IsCurrentContext = false;
  // In memory only (daemon side).
  std::optional<TmuxContext> OriginTmux;
  // The three origins have no table entry: decoding neither fills nor clears them, and in a new
  // record they are absent.
  std::optional<ZellijContext> OriginZellij;
  std::optional<HerdrContext> OriginHerdr;

  static constexpr auto JsonMembers() {
    return json::Fields("HTTPServer", json::Field("id", &HTTPServer::ID),
                        json::Field("kind", &HTTPServer::Kind),
                        json::Field("name", &HTTPServer::Name),
                        json::Field("host", &HTTPServer::Host),
                        json::Field("port", &HTTPServer::Port),
                        json::Field("deviceName", &HTTPServer::DeviceName, json::omitempty),
                        json::Field("helperPorts", &HTTPServer::HelperPorts, json::omitempty),
                        json::Field("origin", &HTTPServer::Origin),
                        json::Field("process", &HTTPServer::Process, json::omitempty),
                        json::Field("source", &HTTPServer::Source, json::omitempty),
                        json::Field("pid", &HTTPServer::PID, json::omitempty),
                        json::Field("cwd", &HTTPServer::Cwd, json::omitempty),
                        json::Field("git", &HTTPServer::Git, json::omitempty),
                        json::Field("isCurrentContext", &HTTPServer::IsCurrentContext));
  }
  // The in-memory origins are compared too, so a server with an origin set differs from its own
  // decoded copy, which has none.
  bool operator==(const HTTPServer&) const = default;
};

// A device simulator on the host.
struct Simulator {
  // An untouched simulator is written with id, name, host and port only. Kind is left out when
  // empty here, while HTTPServer writes it in any case.
  std::string ID;
  std::string Name;
  std::string Host;
  // The same width and the same missing range check as HTTPServer::Port.
  int64_t Port = 0;
  std::string DeviceName;
  std::vector<int64_t> HelperPorts;
  int64_t PID = 0;
  std::string Kind;
  std::string UDID;
  std::string Runtime;
  std::string Platform;
  std::string Path;
  std::string WorkerState;
  // State and WorkerState are separate texts under separate names, each left out when empty;
  // decoding accepts any text in either.
  std::string State;

  static constexpr auto JsonMembers() {
    return json::Fields("Simulator", json::Field("id", &Simulator::ID),
                        json::Field("name", &Simulator::Name), json::Field("host", &Simulator::Host),
                        json::Field("port", &Simulator::Port),
                        json::Field("deviceName", &Simulator::DeviceName, json::omitempty),
                        json::Field("helperPorts", &Simulator::HelperPorts, json::omitempty),
                        json::Field("pid", &Simulator::PID, json::omitempty),
                        json::Field("kind", &Simulator::Kind, json::omitempty),
                        json::Field("udid", &Simulator::UDID, json::omitempty),
                        json::Field("runtime", &Simulator::Runtime, json::omitempty),
                        json::Field("platform", &Simulator::Platform, json::omitempty),
                        json::Field("path", &Simulator::Path, json::omitempty),
                        json::Field("workerState", &Simulator::WorkerState, json::omitempty),
                        json::Field("state", &Simulator::State, json::omitempty));
  }
  bool operator==(const Simulator&) const = default;
};

// ---------------------------------------------------------------------------
// Usage.

struct UsageWindow {
  // The label and the percentage are written even when unset: {"label":"","usedPercentage":0}.
  std::string Label;
  // A number member, so 1e1 reads as 10. The codec sets no bounds, so clamp it before drawing a
  // bar. NaN makes the write fail, and it also makes the window unequal to itself.
  double UsedPercentage = 0;
  // Null or a missing member means there is no reset time. An empty text is not a way to say so:
  // "resetsAt":"" fails the record.
  std::optional<base::Time> ResetsAt;

  static constexpr auto JsonMembers() {
    return json::Fields("UsageWindow", json::Field("label", &UsageWindow::Label),
                        json::Field("usedPercentage", &UsageWindow::UsedPercentage),
                        json::Field("resetsAt", &UsageWindow::ResetsAt, json::omitempty));
  }
  bool operator==(const UsageWindow&) const = default;
};

// An untouched account writes all six members, with "windows":null for the absent list.
struct UsageAccount {
  std::string AccountID;
  std::string AccountLabel;
  std::string Agent;
  std::string HostName;
  // A plain time has no absent state: it is written in every case, and null on reading leaves the
  // time already there. A year past 9999 or an offset of 24 hours makes the write of the whole
  // account fail.
  base::Time CapturedAt;
  // Absent is written as null and empty as []; ListOf gives an empty list for both.
  std::optional<std::vector<UsageWindow>> Windows;

  static constexpr auto JsonMembers() {
    return json::Fields("UsageAccount", json::Field("accountId", &UsageAccount::AccountID),
                        json::Field("accountLabel", &UsageAccount::AccountLabel),
                        json::Field("agent", &UsageAccount::Agent),
                        json::Field("hostName", &UsageAccount::HostName),
                        json::Field("capturedAt", &UsageAccount::CapturedAt),
                        json::Field("windows", &UsageAccount::Windows));
  }
  bool operator==(const UsageAccount&) const = default;
};

// ---------------------------------------------------------------------------
// Host metrics and file changes (defined by the daemon; the desktop neither
// asks for nor reads them).

struct HostMetricsInfo {
  // Kernel and CPU model are left out when empty, so an untouched record is written as {"os":""}.
  std::string OS;
  std::string Kernel;
  std::string CPUModel;

  static constexpr auto JsonMembers() {
    return json::Fields("HostMetricsInfo", json::Field("os", &HostMetricsInfo::OS),
                        json::Field("kernel", &HostMetricsInfo::Kernel, json::omitempty),
                        json::Field("cpuModel", &HostMetricsInfo::CPUModel, json::omitempty));
  }
  bool operator==(const HostMetricsInfo&) const = default;
};

// An untouched record is written as {"percent":0,"cores":null}. The codec does not check the
// overall figure against the list of cores.
struct HostCPU {
  double Percent = 0;
  std::optional<std::vector<double>> Cores;

  static constexpr auto JsonMembers() {
    return json::Fields("HostCPU", json::Field("percent", &HostCPU::Percent),
                        json::Field("cores", &HostCPU::Cores));
  }
  bool operator==(const HostCPU&) const = default;
};

// All amounts are unsigned, so a negative number, even -0, fails the record. Compare before
// subtracting: with Total 1 and Used 2, Total - Used wraps round to 18446744073709551615.
struct HostMemory {
  uint64_t Total = 0;
  uint64_t Used = 0;
  uint64_t Available = 0;
  // Buffers and Cached are left out at 0 and read back as 0, so a host that does not report them
  // looks like one where they are 0. The other five amounts are written even at 0.
  uint64_t Buffers = 0;
  uint64_t Cached = 0;
  uint64_t SwapTotal = 0;
  uint64_t SwapUsed = 0;

  static constexpr auto JsonMembers() {
    return json::Fields("HostMemory", json::Field("total", &HostMemory::Total),
                        json::Field("used", &HostMemory::Used),
                        json::Field("available", &HostMemory::Available),
                        json::Field("buffers", &HostMemory::Buffers, json::omitempty),
                        json::Field("cached", &HostMemory::Cached, json::omitempty),
                        json::Field("swapTotal", &HostMemory::SwapTotal),
                        json::Field("swapUsed", &HostMemory::SwapUsed));
  }
  bool operator==(const HostMemory&) const = default;
};

// All three members are written whatever they hold, so an idle interface still appears with both
// rates at 0.
struct HostNetworkMember {
  std::string Name;
  // Rates are whole numbers: 1.5 fails the record and, with it, the metrics that hold it.
  uint64_t RxBytesPerSec = 0;
  uint64_t TxBytesPerSec = 0;

  static constexpr auto JsonMembers() {
    return json::Fields("HostNetworkMember", json::Field("name", &HostNetworkMember::Name),
                        json::Field("rxBytesPerSec", &HostNetworkMember::RxBytesPerSec),
                        json::Field("txBytesPerSec", &HostNetworkMember::TxBytesPerSec));
  }
  bool operator==(const HostNetworkMember&) const = default;
};

// Holds two rates of its own beside the per-interface list. The codec does not check that the
// entries add up to them.
struct HostNetwork {
  uint64_t RxBytesPerSec = 0;
  uint64_t TxBytesPerSec = 0;
  // Absent is written as null, so loop over it through ListOf.
  std::optional<std::vector<HostNetworkMember>> Interfaces;

  static constexpr auto JsonMembers() {
    return json::Fields("HostNetwork", json::Field("rxBytesPerSec", &HostNetwork::RxBytesPerSec),
                        json::Field("txBytesPerSec", &HostNetwork::TxBytesPerSec),
                        json::Field("interfaces", &HostNetwork::Interfaces));
  }
  bool operator==(const HostNetwork&) const = default;
};

// The number types differ in what they let in: "processes":-1 decodes because the member is
// signed, "memoryBytes":-1 fails, and only cpuPercent may have a fraction.
struct HostProgram {
  std::string Name;
  int64_t Processes = 0;
  double CPUPercent = 0;
  uint64_t MemoryBytes = 0;

  static constexpr auto JsonMembers() {
    return json::Fields("HostProgram", json::Field("name", &HostProgram::Name),
                        json::Field("processes", &HostProgram::Processes),
                        json::Field("cpuPercent", &HostProgram::CPUPercent),
                        json::Field("memoryBytes", &HostProgram::MemoryBytes));
  }
  bool operator==(const HostProgram&) const = default;
};

// Two separate lists, each absent on its own: an untouched record is written as
// {"byCpu":null,"byMemory":null}. A program may stand in one list and not in the other, so do not
// pair them by index.
struct HostPrograms {
  std::optional<std::vector<HostProgram>> ByCPU;
  std::optional<std::vector<HostProgram>> ByMemory;

  static constexpr auto JsonMembers() {
    return json::Fields("HostPrograms", json::Field("byCpu", &HostPrograms::ByCPU),
                        json::Field("byMemory", &HostPrograms::ByMemory));
  }
  bool operator==(const HostPrograms&) const = default;
};

struct HostMetrics {
  // Follows the rules of any plain time: an unwritable year or offset fails the write of the whole
  // sample.
  base::Time At;
  // Info, CPU, Memory and Network are plain members and are written even when nothing filled them,
  // so their zeros do not prove a measurement. Programs is the one part that can be absent.
  HostMetricsInfo Info;
  int64_t UptimeSeconds = 0;
  // The braces matter: LoadAverages is a bare array of doubles without initial values, so they set
  // it to 0, 0, 0. Without them a record decoded from a text with no load, or with null, would
  // hold indeterminate numbers.
  LoadAverages Load{};
  int64_t Processes = 0;
  HostCPU CPU;
  HostMemory Memory;
  HostNetwork Network;
  std::optional<HostPrograms> Programs;

  static constexpr auto JsonMembers() {
    return json::Fields("HostMetrics", json::Field("at", &HostMetrics::At),
                        json::Field("info", &HostMetrics::Info),
                        json::Field("uptimeSeconds", &HostMetrics::UptimeSeconds),
                        json::Field("load", &HostMetrics::Load),
                        json::Field("processes", &HostMetrics::Processes),
                        json::Field("cpu", &HostMetrics::CPU),
                        json::Field("memory", &HostMetrics::Memory),
                        json::Field("network", &HostMetrics::Network),
                        json::Field("programs", &HostMetrics::Programs, json::omitempty));
  }
  bool operator==(const HostMetrics&) const = default;
};

// The lists run oldest first, one entry per interval.
struct HostMetricsHistory {
  // Gives the age of an entry: index i of n lies (n - 1 - i) intervals before the newest. With 60
  // entries 5 seconds apart, index 0 is 59 * 5 = 295 seconds older than the last.
  double IntervalSeconds = 0;
  // Each of the four lists can be absent or have its own length, and the codec does not compare
  // them. Bound an index by the size of the list it is used on.
  std::optional<std::vector<double>> CPU;
  std::optional<std::vector<double>> Memory;
  std::optional<std::vector<uint64_t>> RxBytesPerSec;
  std::optional<std::vector<uint64_t>> TxBytesPerSec;

  static constexpr auto JsonMembers() {
    return json::Fields("HostMetricsHistory",
                        json::Field("intervalSeconds", &HostMetricsHistory::IntervalSeconds),
                        json::Field("cpu", &HostMetricsHistory::CPU),
                        json::Field("memory", &HostMetricsHistory::Memory),
                        json::Field("rxBytesPerSec", &HostMetricsHistory::RxBytesPerSec),
                        json::Field("txBytesPerSec", &HostMetricsHistory::TxBytesPerSec));
  }
  bool operator==(const HostMetricsHistory&) const = default;
};

// The one member is written in every case: {"paths":null} when absent and {"paths":[]} when empty.
struct FilesWatchPush {
  std::optional<std::vector<std::string>> Paths;

  static constexpr auto JsonMembers() {
    return json::Fields("FilesWatchPush", json::Field("paths", &FilesWatchPush::Paths));
  }
  bool operator==(const FilesWatchPush&) const = default;
};

// ---------------------------------------------------------------------------
// The workspace tree: groups (a tmux session, a herdr workspace), children (a
// tmux window, a herdr tab) and panes.

// Tree operations a host may accept.
inline constexpr std::string_view kMutationCreate = "create";
// These texts go into WorkspaceCapabilities::Mutations. A list replaces the defaults and does not
// add to them, so a tree that sends ["create","close"] does not offer rename, even if its kind
// would by default.
inline constexpr std::string_view kMutationClose = "close";
inline constexpr std::string_view kMutationRename = "rename";
inline constexpr std::string_view kMutationMove = "move";
inline constexpr std::string_view kMutationLaunch = "launch";
inline constexpr std::string_view kMutationWorktree = "worktree";

// What the host can do with a tree. An absent record, or an absent (missing
// or null) Mutations list, means the defaults of the tree's kind; a present
// list, even empty, replaces them.
struct WorkspaceCapabilities {
  // An untouched record is written as {"paneList":false,"paneFocus":""}, which keeps the kind's
  // default operations because Mutations is absent.
  bool PaneList = false;
  std::string PaneFocus;
  // Do not read this through ListOf: it would turn absent, which means the defaults, into empty,
  // which means no operation at all. Test has_value() first.
  std::optional<std::vector<std::string>> Mutations;

  static constexpr auto JsonMembers() {
    return json::Fields("WorkspaceCapabilities",
                        json::Field("paneList", &WorkspaceCapabilities::PaneList),
                        json::Field("paneFocus", &WorkspaceCapabilities::PaneFocus),
                        json::Field("mutations", &WorkspaceCapabilities::Mutations,
                                    json::omitempty));
  }
  bool operator==(const WorkspaceCapabilities&) const = default;
};

// Only id, label and focused are written when unset. The other members appear when they hold
// something, so a pane without an agent stays short on the wire.
struct WorkspacePane {
  std::string ID;
  std::string Label;
  bool Focused = false;
  std::string Agent;
  // Free text like the other status members; empty or unfamiliar text counts as unknown.
  std::string AgentStatus;
  std::string SessionID;
  std::string Title;
  std::string Model;
  int64_t ContextRemaining = 0;
  std::string Cwd;
  // Unsigned, so a negative number fails the pane and the tree around it. 0 is left out and reads
  // back as 0.
  uint64_t StateChangeOrder = 0;
  double StatusChangedAt = 0;
  bool StatusChangedAtApprox = false;
  std::string Command;
  // Left out at 0 and 0 by default, so a pane at depth 0 comes back unchanged from the wire
  // without the member being sent.
  int64_t Depth = 0;

  static constexpr auto JsonMembers() {
    return json::Fields(
        "WorkspacePane", json::Field("id", &WorkspacePane::ID),
        json::Field("label", &WorkspacePane::Label), json::Field("focused", &WorkspacePane::Focused),
        json::Field("agent", &WorkspacePane::Agent, json::omitempty),
        json::Field("agentStatus", &WorkspacePane::AgentStatus, json::omitempty),
        json::Field("sessionId", &WorkspacePane::SessionID, json::omitempty),
        json::Field("title", &WorkspacePane::Title, json::omitempty),
        json::Field("model", &WorkspacePane::Model, json::omitempty),
        json::Field("contextRemaining", &WorkspacePane::ContextRemaining, json::omitempty),
        json::Field("cwd", &WorkspacePane::Cwd, json::omitempty),
        json::Field("stateChangeOrder", &WorkspacePane::StateChangeOrder, json::omitempty),
        json::Field("statusChangedAt", &WorkspacePane::StatusChangedAt, json::omitempty),
        json::Field("statusChangedAtApprox", &WorkspacePane::StatusChangedAtApprox,
                    json::omitempty),
        json::Field("command", &WorkspacePane::Command, json::omitempty),
        json::Field("depth", &WorkspacePane::Depth, json::omitempty));
  }
  bool operator==(const WorkspacePane&) const = default;
};

// An untouched child is written as {"id":"","label":"","focused":false,"paneCount":0}.
struct WorkspaceChild {
  std::string ID;
  std::string Label;
  bool Focused = false;
  std::string AgentStatus;
  std::string Agent;
  std::string SessionID;
  std::string Title;
  std::string Model;
  int64_t ContextRemaining = 0;
  // Written even when Panes is absent, so a child may say "paneCount":3 without listing a pane.
  // Take the size of the list, not this count, as the bound when walking Panes.
  int64_t PaneCount = 0;
  // Left out only when absent: an empty list still travels as [].
  std::optional<std::vector<WorkspacePane>> Panes;
  int64_t AgentPaneCount = 0;
  // An integer, while StatusChangedAt below is a double: "activityAt":1.5 fails the whole tree and
  // "statusChangedAt":1.5 is read.
  int64_t ActivityAt = 0;
  uint64_t StateChangeOrder = 0;
  double StatusChangedAt = 0;
  bool StatusChangedAtApprox = false;
  std::string Cwd;
  std::string Command;

  // The panes entry is the only one here marked omitabsent. With omitempty an empty list would not
  // be written and would read back as absent, so "no panes" would turn into "panes not given".
  static constexpr auto JsonMembers() {
    return json::Fields(
        "WorkspaceChild", json::Field("id", &WorkspaceChild::ID),
        json::Field("label", &WorkspaceChild::Label),
        json::Field("focused", &WorkspaceChild::Focused),
        json::Field("agentStatus", &WorkspaceChild::AgentStatus, json::omitempty),
        json::Field("agent", &WorkspaceChild::Agent, json::omitempty),
        json::Field("sessionId", &WorkspaceChild::SessionID, json::omitempty),
        json::Field("title", &WorkspaceChild::Title, json::omitempty),
        json::Field("model", &WorkspaceChild::Model, json::omitempty),
        json::Field("contextRemaining", &WorkspaceChild::ContextRemaining, json::omitempty),
        json::Field("paneCount", &WorkspaceChild::PaneCount),
        json::Field("panes", &WorkspaceChild::Panes, json::omitabsent),
        json::Field("agentPaneCount", &WorkspaceChild::AgentPaneCount, json::omitempty),
        json::Field("activityAt", &WorkspaceChild::ActivityAt, json::omitempty),
        json::Field("stateChangeOrder", &WorkspaceChild::StateChangeOrder, json::omitempty),
        json::Field("statusChangedAt", &WorkspaceChild::StatusChangedAt, json::omitempty),
        json::Field("statusChangedAtApprox", &WorkspaceChild::StatusChangedAtApprox,
                    json::omitempty),
        json::Field("cwd", &WorkspaceChild::Cwd, json::omitempty),
        json::Field("command", &WorkspaceChild::Command, json::omitempty));
  }
  bool operator==(const WorkspaceChild&) const = default;
};

// A group whose checkout is a linked worktree offers no further worktree.
struct WorkspaceWorktree {
  // All five members are written even when unset, so a worktree record on the wire has the same
  // names each time.
  std::string RepoKey;
  std::string RepoName;
  std::string RepoRoot;
  std::string CheckoutPath;
  // False by default, and a group may have no worktree record at all. Test
  // WorkspaceGroup::Worktree for presence before reading the flag.
  bool IsLinkedWorktree = false;

  static constexpr auto JsonMembers() {
    return json::Fields("WorkspaceWorktree", json::Field("repoKey", &WorkspaceWorktree::RepoKey),
                        json::Field("repoName", &WorkspaceWorktree::RepoName),
                        json::Field("repoRoot", &WorkspaceWorktree::RepoRoot),
                        json::Field("checkoutPath", &WorkspaceWorktree::CheckoutPath),
                        json::Field("isLinkedWorktree", &WorkspaceWorktree::IsLinkedWorktree));
  }
  bool operator==(const WorkspaceWorktree&) const = default;
};

// Only upstream is written when unset: a clean checkout with nothing ahead or behind and no branch
// name gives {"upstream":false}. A missing dirty, ahead or behind therefore reads as false or 0.
struct WorkspaceGit {
  std::string Branch;
  bool Dirty = false;
  int64_t Ahead = 0;
  int64_t Behind = 0;
  bool Upstream = false;

  static constexpr auto JsonMembers() {
    return json::Fields("WorkspaceGit", json::Field("branch", &WorkspaceGit::Branch, json::omitempty),
                        json::Field("dirty", &WorkspaceGit::Dirty, json::omitempty),
                        json::Field("ahead", &WorkspaceGit::Ahead, json::omitempty),
                        json::Field("behind", &WorkspaceGit::Behind, json::omitempty),
                        json::Field("upstream", &WorkspaceGit::Upstream));
  }
  bool operator==(const WorkspaceGit&) const = default;
};

// An untouched group is written as {"id":"","label":"","focused":false,"children":null}.
struct WorkspaceGroup {
  std::string ID;
  std::string Label;
  bool Focused = false;
  std::string AgentStatus;
  // Absent is written as null and can be read as an empty list through ListOf. It is
  // WorkspaceTree::Groups, one level up, where absent and empty have different meanings.
  std::optional<std::vector<WorkspaceChild>> Children;
  int64_t ActivityAt = 0;
  double StatusChangedAt = 0;
  bool StatusChangedAtApprox = false;
  // Worktree and Git are absent independently of each other, so test each one before use.
  std::optional<WorkspaceWorktree> Worktree;
  std::optional<WorkspaceGit> Git;

  static constexpr auto JsonMembers() {
    return json::Fields(
        "WorkspaceGroup", json::Field("id", &WorkspaceGroup::ID),
        json::Field("label", &WorkspaceGroup::Label),
        json::Field("focused", &WorkspaceGroup::Focused),
        json::Field("agentStatus", &WorkspaceGroup::AgentStatus, json::omitempty),
        json::Field("children", &WorkspaceGroup::Children),
        json::Field("activityAt", &WorkspaceGroup::ActivityAt, json::omitempty),
        json::Field("statusChangedAt", &WorkspaceGroup::StatusChangedAt, json::omitempty),
        json::Field("statusChangedAtApprox", &WorkspaceGroup::StatusChangedAtApprox,
                    json::omitempty),
        json::Field("worktree", &WorkspaceGroup::Worktree, json::omitempty),
        json::Field("git", &WorkspaceGroup::Git, json::omitempty));
  }
  bool operator==(const WorkspaceGroup&) const = default;
};

// A multiplexer's whole tree. It counts only when Groups is present
// (possibly empty); a tree whose groups are null or missing stands for none.
struct WorkspaceTree {
  // The kind also picks the default operations when Capabilities, or the Mutations list in it, is
  // absent.
  std::string Kind;
  std::optional<WorkspaceCapabilities> Capabilities;
  // Test has_value() and not emptiness: {"kind":"herdr","groups":[]} is a tree with nothing in it,
  // while "groups":null is no tree. ListOf would make the two look alike.
  std::optional<std::vector<WorkspaceGroup>> Groups;

  static constexpr auto JsonMembers() {
    return json::Fields("WorkspaceTree", json::Field("kind", &WorkspaceTree::Kind),
                        json::Field("capabilities", &WorkspaceTree::Capabilities, json::omitempty),
                        json::Field("groups", &WorkspaceTree::Groups));
  }
  bool operator==(const WorkspaceTree&) const = default;
};

// Reply of GET "/v1/workspaces/panes" for one child.
struct WorkspacePaneList {
  // The reply repeats the kind, group and child beside the panes, so it can be matched to the
  // child it belongs to. All four members are written, with "panes":null when the list is absent.
  std::string Kind;
  std::string GroupID;
  std::string ChildID;
  std::optional<std::vector<WorkspacePane>> Panes;

  static constexpr auto JsonMembers() {
    return json::Fields("WorkspacePaneList", json::Field("kind", &WorkspacePaneList::Kind),
                        json::Field("groupId", &WorkspacePaneList::GroupID),
                        json::Field("childId", &WorkspacePaneList::ChildID),
                        json::Field("panes", &WorkspacePaneList::Panes));
  }
  bool operator==(const WorkspacePaneList&) const = default;
};

// One multiplexer that the host can serve (the members of "muxes" in the
// reply of GET "/v1/muxes").
struct MuxOption {
  // An untouched option is written as {"id":"","kind":"","running":false}. Running is there in any
  // case, while Active appears only when true and reads as false when missing.
  std::string ID;
  std::string Kind;
  std::string Session;
  std::string Server;
  bool Running = false;
  bool Active = false;

  static constexpr auto JsonMembers() {
    return json::Fields("MuxOption", json::Field("id", &MuxOption::ID),
                        json::Field("kind", &MuxOption::Kind),
                        json::Field("session", &MuxOption::Session, json::omitempty),
                        json::Field("server", &MuxOption::Server, json::omitempty),
                        json::Field("running", &MuxOption::Running),
                        json::Field("active", &MuxOption::Active, json::omitempty));
  }
  bool operator==(const MuxOption&) const = default;
};

// ---------------------------------------------------------------------------
// The event frame: one text message of the event socket. Every member is
// optional and a frame carries only what changed. Servers, Simulators and
// Usage are replacements: present (even empty) they replace the last list,
// absent they keep it.
struct EventMessage {
  // Every entry is marked omitempty, so an untouched frame is written as {}. All parts are read as
  // one record: a fraction in one server's port fails the whole frame, along with a good gateway
  // record beside it.
  std::optional<GatewayInfo> Gateway;
  std::optional<TerminalContext> Context;
  // Test has_value() before replacing the last list. ListOf would turn an absent list into an
  // empty one and so clear the servers on every frame that does not mention them; the same goes
  // for Simulators and Usage.
  std::optional<std::vector<HTTPServer>> Servers;
  std::optional<std::vector<Simulator>> Simulators;
  std::optional<EventWatchAck> Watching;
  // Being present is not enough: a tree whose Groups is absent counts as none, so both levels have
  // to be tested.
  std::optional<WorkspaceTree> Workspaces;
  std::optional<AgentWatchStatus> AgentStatus;
  std::optional<std::vector<UsageAccount>> Usage;
  std::optional<HostMetrics> Metrics;
  std::optional<HostMetricsHistory> MetricsHistory;
  std::optional<FilesWatchPush> Files;
  // Raw JSON like the prompts: its contents are not checked against a record when the frame is
  // read, so a reader decodes it separately.
  json::RawMessage Doctor;  // the host's health report, a JSON object
  // Empty text, the default, means the frame carries no error. Since it is left out when empty, an
  // empty error and a missing one are the same.
  std::string Error;

  static constexpr auto JsonMembers() {
    return json::Fields(
        "EventMessage", json::Field("gateway", &EventMessage::Gateway, json::omitempty),
        json::Field("context", &EventMessage::Context, json::omitempty),
        json::Field("servers", &EventMessage::Servers, json::omitempty),
        json::Field("simulators", &EventMessage::Simulators, json::omitempty),
        json::Field("watching", &EventMessage::Watching, json::omitempty),
        json::Field("workspaces", &EventMessage::Workspaces, json::omitempty),
        json::Field("agentStatus", &EventMessage::AgentStatus, json::omitempty),
        json::Field("usage", &EventMessage::Usage, json::omitempty),
        json::Field("metrics", &EventMessage::Metrics, json::omitempty),
        json::Field("metricsHistory", &EventMessage::MetricsHistory, json::omitempty),
        json::Field("files", &EventMessage::Files, json::omitempty),
        json::Field("doctor", &EventMessage::Doctor, json::omitempty),
        json::Field("error", &EventMessage::Error, json::omitempty));
  }
  bool operator==(const EventMessage&) const = default;
};

}  // namespace hook::gatewayapi

// Every record above, its codec compiled once in events.cpp.
#define HOOK_GATEWAYAPI_EVENT_RECORDS(X) \
  X(GatewayInfo) X(EventWatchAck) X(EventWatchAgent) X(TmuxContext) X(ZellijContext) \
  X(HerdrContext) X(MuxContext) X(AgentEphemeralBlock) X(AgentPlanMenu) X(ChatCommand) \
  X(AgentContext) X(BranchPullRequest) X(GitContext) X(TerminalContext) \
  X(AgentStatusEphemeral) X(AgentPendingApproval) X(AgentWatchStatus) \
  X(PendingQuestionOption) X(PendingQuestion) X(PendingPrompt) X(HTTPServer) X(Simulator) \
  X(UsageWindow) X(UsageAccount) X(HostMetricsInfo) X(HostCPU) X(HostMemory) \
  X(HostNetworkMember) X(HostNetwork) X(HostProgram) X(HostPrograms) X(HostMetrics) \
  X(HostMetricsHistory) X(FilesWatchPush) X(WorkspaceCapabilities) X(WorkspacePane) \
  X(WorkspaceChild) X(WorkspaceWorktree) X(WorkspaceGit) X(WorkspaceGroup) X(WorkspaceTree) \
  X(WorkspacePaneList) X(MuxOption) X(EventMessage)
// Adds the namespace to the bare names in the list, since it is expanded outside hook::gatewayapi.
#define HOOK_GATEWAYAPI_EXTERN(T) BASE_JSON_EXTERN_RECORD(hook::gatewayapi::T)
// Has to come after the record definitions it names. A new record is added once, to the list
// above; this expansion and the one in events.cpp then both pick it up.
HOOK_GATEWAYAPI_EVENT_RECORDS(HOOK_GATEWAYAPI_EXTERN)
#undef HOOK_GATEWAYAPI_EXTERN
