// A reference for the wire records: the same records declared with Go's
// encoding/json tags, used by the peer tests as the oracle for member keys,
// left-out rules, null versus empty, and decoding errors.
//
// Reads a mode line, then one request per line; answers one line each:
//
//	names           every record name (no requests)
//	zero  <name>    hex of the zero value's JSON
//	full  <name>    hex of the JSON of a value with every member filled
//	echo  <name> <hex>  decodes the JSON into the record and writes it again:
//	                hex of the result, or "ERR <message>"
package main

import (
	"bufio"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"math"
	"os"
	"reflect"
	"sort"
	"strings"
	"time"
)

type EventMessage struct {
	Gateway        *GatewayInfo        `json:"gateway,omitempty"`
	Context        *TerminalContext    `json:"context,omitempty"`
	Servers        []HTTPServer        `json:"servers,omitempty"`
	Simulators     []Simulator         `json:"simulators,omitempty"`
	Watching       *EventWatchAck      `json:"watching,omitempty"`
	Workspaces     *WorkspaceTree      `json:"workspaces,omitempty"`
	AgentStatus    *AgentWatchStatus   `json:"agentStatus,omitempty"`
	Usage          []UsageAccount      `json:"usage,omitempty"`
	Metrics        *HostMetrics        `json:"metrics,omitempty"`
	MetricsHistory *HostMetricsHistory `json:"metricsHistory,omitempty"`
	Files          *FilesWatchPush     `json:"files,omitempty"`
	Doctor         json.RawMessage     `json:"doctor,omitempty"`
	Error          string              `json:"error,omitempty"`
}

// A delete request never writes its list as null.
func (r FilesDeleteRequest) MarshalJSON() ([]byte, error) {
	type plain FilesDeleteRequest
	if r.Paths == nil {
		r.Paths = []string{}
	}
	return json.Marshal(plain(r))
}

var (
	rawType  = reflect.TypeOf(json.RawMessage(nil))
	timeType = reflect.TypeOf(time.Time{})
)

func fill(v reflect.Value, name string) {
	switch v.Kind() {
	case reflect.String:
		v.SetString("s-" + name + " <&>")
	case reflect.Bool:
		v.SetBool(true)
	case reflect.Int, reflect.Int64:
		v.SetInt(8589934593)
	case reflect.Uint64:
		v.SetUint(math.MaxUint64)
	case reflect.Float64:
		v.SetFloat(1.5)
	case reflect.Slice:
		if v.Type() == rawType {
			v.SetBytes([]byte(`{"k":[1,"<"],"n":null}`))
			return
		}
		s := reflect.MakeSlice(v.Type(), 2, 2)
		fill(s.Index(0), name)
		fill(s.Index(1), name)
		v.Set(s)
	case reflect.Array:
		for i := 0; i < v.Len(); i++ {
			fill(v.Index(i), name)
		}
	case reflect.Pointer:
		p := reflect.New(v.Type().Elem())
		fill(p.Elem(), name)
		v.Set(p)
	case reflect.Map:
		m := reflect.MakeMap(v.Type())
		m.SetMapIndex(reflect.ValueOf("b"), reflect.ValueOf(any("v")))
		m.SetMapIndex(reflect.ValueOf("a"), reflect.ValueOf(any(2.5)))
		v.Set(m)
	case reflect.Interface:
		v.Set(reflect.ValueOf("any-" + name))
	case reflect.Struct:
		if v.Type() == timeType {
			v.Set(reflect.ValueOf(time.Date(2026, 3, 4, 5, 6, 7, 123456000,
				time.FixedZone("", 5*3600+1800))))
			return
		}
		for i := 0; i < v.NumField(); i++ {
			fill(v.Field(i), v.Type().Field(i).Name)
		}
	}
}

func main() {
	records["EventMessage"] = func() any { return new(EventMessage) }
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<26)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	if !in.Scan() {
		return
	}
	mode := in.Text()
	if mode == "names" {
		var names []string
		for n := range records {
			names = append(names, n)
		}
		sort.Strings(names)
		for _, n := range names {
			fmt.Fprintln(out, n)
		}
		return
	}
	for in.Scan() {
		parts := strings.Fields(in.Text())
		newRecord, ok := records[parts[0]]
		if !ok {
			fmt.Fprintln(out, "ERR unknown record")
			continue
		}
		v := newRecord()
		switch mode {
		case "full":
			fill(reflect.ValueOf(v).Elem(), parts[0])
		case "echo":
			text := []byte{}
			if len(parts) > 1 {
				text, _ = hex.DecodeString(parts[1])
			}
			if err := json.Unmarshal(text, v); err != nil {
				fmt.Fprintln(out, "ERR", err)
				continue
			}
		}
		b, err := json.Marshal(v)
		if err != nil {
			fmt.Fprintln(out, "ERR", err)
			continue
		}
		fmt.Fprintln(out, hex.EncodeToString(b))
	}
}

type GatewayInfo struct {
	Version         string   `json:"version"`
	ProtocolVersion int      `json:"protocolVersion"`
	Capabilities    []string `json:"capabilities"`
	Hostname        string   `json:"hostname,omitempty"`
}

type EventWatchAck struct {
	Workspaces            bool `json:"workspaces"`
	WorkspacesUnavailable bool `json:"workspacesUnavailable,omitempty"`
	Agent                 bool `json:"agent"`
	Context               bool `json:"context"`
	Usage                 bool `json:"usage"`
	Metrics               bool `json:"metrics"`
	MetricsDisabled       bool `json:"metricsDisabled,omitempty"`
	Files                 bool `json:"files"`
}

type EventWatchAgent struct {
	Source  string `json:"source"`
	Session string `json:"session"`
}

type TerminalContext struct {
	Kind    string         `json:"kind"`
	Tmux    *TmuxContext   `json:"tmux,omitempty"`
	Zellij  *ZellijContext `json:"zellij,omitempty"`
	Herdr   *HerdrContext  `json:"herdr,omitempty"`
	Mux     *MuxContext    `json:"mux,omitempty"`
	Agent   *AgentContext  `json:"agent,omitempty"`
	Cwd     string         `json:"cwd,omitempty"`
	Git     *GitContext    `json:"git,omitempty"`
	Warning string         `json:"warning,omitempty"`
}

type TmuxContext struct {
	Session        string `json:"session"`
	Window         string `json:"window"`
	Pane           string `json:"pane"`
	CopyMode       bool   `json:"copyMode"`
	ScrollPosition int    `json:"scrollPosition"`
	HistorySize    int    `json:"historySize"`
}

type ZellijContext struct {
	Session string `json:"session,omitempty"`
	Pane    string `json:"pane,omitempty"`
}

type HerdrContext struct {
	Session         string `json:"session,omitempty"`
	RawSession      string `json:"rawSession"`
	PaneID          string `json:"paneId,omitempty"`
	CopyMode        bool   `json:"copyMode"`
	ScrollPosition  int    `json:"scrollPosition"`
	HistorySize     int    `json:"historySize"`
	WorkspaceID     string `json:"workspaceId,omitempty"`
	TabID           string `json:"tabId,omitempty"`
	Tab             string `json:"tab,omitempty"`
	RawSessionKnown bool   `json:"-"`
}

type MuxContext struct {
	Session      string `json:"session,omitempty"`
	Window       string `json:"window,omitempty"`
	Pane         string `json:"pane"`
	Title        string `json:"title,omitempty"`
	SessionLabel string `json:"sessionLabel,omitempty"`
}

type AgentContext struct {
	Name                  string               `json:"name,omitempty"`
	Status                string               `json:"status,omitempty"`
	Source                string               `json:"source,omitempty"`
	ModelName             string               `json:"modelName,omitempty"`
	Session               string               `json:"session,omitempty"`
	SessionKind           string               `json:"sessionKind,omitempty"`
	Pane                  string               `json:"pane,omitempty"`
	TerminalID            string               `json:"terminalId,omitempty"`
	Ephemeral             *AgentEphemeralBlock `json:"ephemeral,omitempty"`
	PlanMenu              *AgentPlanMenu       `json:"planMenu,omitempty"`
	Prompt                json.RawMessage      `json:"prompt,omitempty"`
	Commands              []ChatCommand        `json:"commands,omitempty"`
	StatusChangedAt       float64              `json:"statusChangedAt,omitempty"`
	StatusChangedAtApprox bool                 `json:"statusChangedAtApprox,omitempty"`
	CodexRolloutPath      string               `json:"-"`
}

type AgentEphemeralBlock struct {
	Type  string   `json:"type"`
	Lines []string `json:"lines,omitempty"`
}

type AgentPlanMenu struct {
	Title   string   `json:"title"`
	Options []string `json:"options"`
	Keys    []string `json:"keys,omitempty"`
}

type ChatCommand struct {
	Name              string `json:"name"`
	Description       string `json:"description,omitempty"`
	InputHint         string `json:"inputHint,omitempty"`
	OpenTerminalOnRun bool   `json:"openTerminalOnRun"`
}

type GitContext struct {
	Repo   string             `json:"repo"`
	Branch string             `json:"branch,omitempty"`
	Dirty  bool               `json:"dirty"`
	Ahead  int                `json:"ahead,omitempty"`
	PR     *BranchPullRequest `json:"pr,omitempty"`
}

type BranchPullRequest struct {
	BaseRefName string `json:"baseRefName,omitempty"`
	Checks      string `json:"checks,omitempty"`
	Draft       bool   `json:"draft,omitempty"`
	HeadRefName string `json:"headRefName,omitempty"`
	Number      int    `json:"number"`
	State       string `json:"state,omitempty"`
	Title       string `json:"title"`
	URL         string `json:"url"`
}

type AgentWatchStatus struct {
	Source                string                `json:"source"`
	Session               string                `json:"session"`
	Status                string                `json:"status"`
	StatusChangedAt       float64               `json:"statusChangedAt,omitempty"`
	StatusChangedAtApprox bool                  `json:"statusChangedAtApprox,omitempty"`
	ModelName             string                `json:"modelName,omitempty"`
	Title                 string                `json:"title,omitempty"`
	ContextRemaining      int                   `json:"contextRemaining,omitempty"`
	Ephemeral             *AgentStatusEphemeral `json:"ephemeral,omitempty"`
	PlanMenu              *AgentPlanMenu        `json:"planMenu,omitempty"`
	PendingPrompt         json.RawMessage       `json:"pendingPrompt,omitempty"`
	PendingPromptAt       float64               `json:"pendingPromptAt,omitempty"`
	PromptSuggestion      string                `json:"promptSuggestion,omitempty"`
	PendingApproval       *AgentPendingApproval `json:"pendingApproval,omitempty"`
	Cwd                   string                `json:"cwd,omitempty"`
	Commands              []ChatCommand         `json:"commands,omitempty"`
}

type AgentStatusEphemeral struct {
	Type  string   `json:"type"`
	Lines []string `json:"lines"`
}

type AgentPendingApproval struct {
	ActionID string  `json:"actionId"`
	Title    string  `json:"title,omitempty"`
	Message  string  `json:"message,omitempty"`
	ToolName string  `json:"toolName,omitempty"`
	OpenedAt float64 `json:"openedAt,omitempty"`
}

type PendingPrompt struct {
	Kind         string            `json:"kind"`
	ToolUseID    string            `json:"toolUseId,omitempty"`
	Questions    []PendingQuestion `json:"questions,omitempty"`
	Plan         string            `json:"plan,omitempty"`
	PlanFilePath string            `json:"planFilePath,omitempty"`
}

type PendingQuestion struct {
	ID               string                  `json:"id,omitempty"`
	Header           string                  `json:"header"`
	Question         string                  `json:"question"`
	MultiSelect      bool                    `json:"multiSelect"`
	Options          []PendingQuestionOption `json:"options"`
	HasPreview       bool                    `json:"hasPreview,omitempty"`
	RecommendedIndex *int                    `json:"recommendedIndex,omitempty"`
}

type PendingQuestionOption struct {
	Label       string `json:"label"`
	Description string `json:"description"`
	Preview     string `json:"preview,omitempty"`
}

type HTTPServer struct {
	ID               string         `json:"id"`
	Kind             string         `json:"kind"`
	Name             string         `json:"name"`
	Host             string         `json:"host"`
	Port             int            `json:"port"`
	DeviceName       string         `json:"deviceName,omitempty"`
	HelperPorts      []int          `json:"helperPorts,omitempty"`
	Origin           string         `json:"origin"`
	Process          string         `json:"process,omitempty"`
	Source           string         `json:"source,omitempty"`
	PID              int            `json:"pid,omitempty"`
	Cwd              string         `json:"cwd,omitempty"`
	Git              *GitContext    `json:"git,omitempty"`
	IsCurrentContext bool           `json:"isCurrentContext"`
	OriginTmux       *TmuxContext   `json:"-"`
	OriginZellij     *ZellijContext `json:"-"`
	OriginHerdr      *HerdrContext  `json:"-"`
}

type Simulator struct {
	ID          string `json:"id"`
	Name        string `json:"name"`
	Host        string `json:"host"`
	Port        int    `json:"port"`
	DeviceName  string `json:"deviceName,omitempty"`
	HelperPorts []int  `json:"helperPorts,omitempty"`
	PID         int    `json:"pid,omitempty"`
	Kind        string `json:"kind,omitempty"`
	UDID        string `json:"udid,omitempty"`
	Runtime     string `json:"runtime,omitempty"`
	Platform    string `json:"platform,omitempty"`
	Path        string `json:"path,omitempty"`
	WorkerState string `json:"workerState,omitempty"`
	State       string `json:"state,omitempty"`
}

type UsageAccount struct {
	AccountID    string        `json:"accountId"`
	AccountLabel string        `json:"accountLabel"`
	Agent        string        `json:"agent"`
	HostName     string        `json:"hostName"`
	CapturedAt   time.Time     `json:"capturedAt"`
	Windows      []UsageWindow `json:"windows"`
}

type UsageWindow struct {
	Label          string     `json:"label"`
	UsedPercentage float64    `json:"usedPercentage"`
	ResetsAt       *time.Time `json:"resetsAt,omitempty"`
}

type HostMetrics struct {
	At            time.Time       `json:"at"`
	Info          HostMetricsInfo `json:"info"`
	UptimeSeconds int64           `json:"uptimeSeconds"`
	Load          [3]float64      `json:"load"`
	Processes     int             `json:"processes"`
	CPU           HostCPU         `json:"cpu"`
	Memory        HostMemory      `json:"memory"`
	Network       HostNetwork     `json:"network"`
	Programs      *HostPrograms   `json:"programs,omitempty"`
}

type HostMetricsInfo struct {
	OS       string `json:"os"`
	Kernel   string `json:"kernel,omitempty"`
	CPUModel string `json:"cpuModel,omitempty"`
}

type HostCPU struct {
	Percent float64   `json:"percent"`
	Cores   []float64 `json:"cores"`
}

type HostMemory struct {
	Total     uint64 `json:"total"`
	Used      uint64 `json:"used"`
	Available uint64 `json:"available"`
	Buffers   uint64 `json:"buffers,omitempty"`
	Cached    uint64 `json:"cached,omitempty"`
	SwapTotal uint64 `json:"swapTotal"`
	SwapUsed  uint64 `json:"swapUsed"`
}

type HostNetwork struct {
	RxBytesPerSec uint64              `json:"rxBytesPerSec"`
	TxBytesPerSec uint64              `json:"txBytesPerSec"`
	Interfaces    []HostNetworkMember `json:"interfaces"`
}

type HostNetworkMember struct {
	Name          string `json:"name"`
	RxBytesPerSec uint64 `json:"rxBytesPerSec"`
	TxBytesPerSec uint64 `json:"txBytesPerSec"`
}

type HostPrograms struct {
	ByCPU    []HostProgram `json:"byCpu"`
	ByMemory []HostProgram `json:"byMemory"`
}

type HostProgram struct {
	Name        string  `json:"name"`
	Processes   int     `json:"processes"`
	CPUPercent  float64 `json:"cpuPercent"`
	MemoryBytes uint64  `json:"memoryBytes"`
}

type HostMetricsHistory struct {
	IntervalSeconds float64   `json:"intervalSeconds"`
	CPU             []float64 `json:"cpu"`
	Memory          []float64 `json:"memory"`
	RxBytesPerSec   []uint64  `json:"rxBytesPerSec"`
	TxBytesPerSec   []uint64  `json:"txBytesPerSec"`
}

type FilesWatchPush struct {
	Paths []string `json:"paths"`
}

type WorkspaceTree struct {
	Kind         string                 `json:"kind"`
	Capabilities *WorkspaceCapabilities `json:"capabilities,omitempty"`
	Groups       []WorkspaceGroup       `json:"groups"`
}

type WorkspaceCapabilities struct {
	PaneList  bool     `json:"paneList"`
	PaneFocus string   `json:"paneFocus"`
	Mutations []string `json:"mutations,omitempty"`
}

type WorkspaceGroup struct {
	ID                    string             `json:"id"`
	Label                 string             `json:"label"`
	Focused               bool               `json:"focused"`
	AgentStatus           string             `json:"agentStatus,omitempty"`
	Children              []WorkspaceChild   `json:"children"`
	ActivityAt            int64              `json:"activityAt,omitempty"`
	StatusChangedAt       float64            `json:"statusChangedAt,omitempty"`
	StatusChangedAtApprox bool               `json:"statusChangedAtApprox,omitempty"`
	Worktree              *WorkspaceWorktree `json:"worktree,omitempty"`
	Git                   *WorkspaceGit      `json:"git,omitempty"`
}

type WorkspaceChild struct {
	ID                    string           `json:"id"`
	Label                 string           `json:"label"`
	Focused               bool             `json:"focused"`
	AgentStatus           string           `json:"agentStatus,omitempty"`
	Agent                 string           `json:"agent,omitempty"`
	SessionID             string           `json:"sessionId,omitempty"`
	Title                 string           `json:"title,omitempty"`
	Model                 string           `json:"model,omitempty"`
	ContextRemaining      int              `json:"contextRemaining,omitempty"`
	PaneCount             int              `json:"paneCount"`
	Panes                 *[]WorkspacePane `json:"panes,omitempty"`
	AgentPaneCount        int              `json:"agentPaneCount,omitempty"`
	ActivityAt            int64            `json:"activityAt,omitempty"`
	StateChangeOrder      uint64           `json:"stateChangeOrder,omitempty"`
	StatusChangedAt       float64          `json:"statusChangedAt,omitempty"`
	StatusChangedAtApprox bool             `json:"statusChangedAtApprox,omitempty"`
	Cwd                   string           `json:"cwd,omitempty"`
	Command               string           `json:"command,omitempty"`
}

type WorkspacePane struct {
	ID                    string  `json:"id"`
	Label                 string  `json:"label"`
	Focused               bool    `json:"focused"`
	Agent                 string  `json:"agent,omitempty"`
	AgentStatus           string  `json:"agentStatus,omitempty"`
	SessionID             string  `json:"sessionId,omitempty"`
	Title                 string  `json:"title,omitempty"`
	Model                 string  `json:"model,omitempty"`
	ContextRemaining      int     `json:"contextRemaining,omitempty"`
	Cwd                   string  `json:"cwd,omitempty"`
	StateChangeOrder      uint64  `json:"stateChangeOrder,omitempty"`
	StatusChangedAt       float64 `json:"statusChangedAt,omitempty"`
	StatusChangedAtApprox bool    `json:"statusChangedAtApprox,omitempty"`
	Command               string  `json:"command,omitempty"`
	Depth                 int     `json:"depth,omitempty"`
}

type WorkspaceWorktree struct {
	RepoKey          string `json:"repoKey"`
	RepoName         string `json:"repoName"`
	RepoRoot         string `json:"repoRoot"`
	CheckoutPath     string `json:"checkoutPath"`
	IsLinkedWorktree bool   `json:"isLinkedWorktree"`
}

type WorkspaceGit struct {
	Branch   string `json:"branch,omitempty"`
	Dirty    bool   `json:"dirty,omitempty"`
	Ahead    int    `json:"ahead,omitempty"`
	Behind   int    `json:"behind,omitempty"`
	Upstream bool   `json:"upstream"`
}

type WorkspacePaneList struct {
	Kind    string          `json:"kind"`
	GroupID string          `json:"groupId"`
	ChildID string          `json:"childId"`
	Panes   []WorkspacePane `json:"panes"`
}

type MuxOption struct {
	ID      string `json:"id"`
	Kind    string `json:"kind"`
	Session string `json:"session,omitempty"`
	Server  string `json:"server,omitempty"`
	Running bool   `json:"running"`
	Active  bool   `json:"active,omitempty"`
}

type PromptRequest struct {
	Source     string        `json:"source"`
	SessionID  string        `json:"sessionId,omitempty"`
	Pane       string        `json:"pane,omitempty"`
	Tab        string        `json:"tab,omitempty"`
	Text       string        `json:"text"`
	PastedText []string      `json:"pastedText,omitempty"`
	TextMode   string        `json:"textMode,omitempty"`
	Images     []PromptImage `json:"images,omitempty"`
	SendNow    bool          `json:"sendNow,omitempty"`
}

type PromptImage struct {
	Data     string `json:"data"`
	MimeType string `json:"mimeType"`
}

type PasteImageRequest struct {
	Data      string `json:"data"`
	MimeType  string `json:"mimeType"`
	Source    string `json:"source,omitempty"`
	SessionID string `json:"sessionId,omitempty"`
	Pane      string `json:"pane,omitempty"`
	Tab       string `json:"tab,omitempty"`
}

type UploadRequest struct {
	Name string `json:"name"`
	Data string `json:"data"`
}

type UploadResult struct {
	OK   bool   `json:"ok"`
	Path string `json:"path"`
}

type KeysRequest struct {
	Source    string   `json:"source"`
	SessionID string   `json:"sessionId"`
	Keys      []string `json:"keys"`
}

type ApprovalAnswerRequest struct {
	Source    string `json:"source"`
	SessionID string `json:"sessionId"`
	ActionID  string `json:"actionId"`
	Decision  string `json:"decision"`
}

type QuestionAnswerRequest struct {
	Source    string           `json:"source"`
	SessionID string           `json:"sessionId"`
	ToolUseID string           `json:"toolUseId,omitempty"`
	Questions []QuestionPrompt `json:"questions"`
	Answers   []QuestionAnswer `json:"answers"`
	Async     bool             `json:"async,omitempty"`
}

type QuestionPrompt struct {
	ID               string   `json:"id"`
	Header           string   `json:"header"`
	Question         string   `json:"question"`
	MultiSelect      bool     `json:"multiSelect"`
	RecommendedIndex *int     `json:"recommendedIndex,omitempty"`
	Options          []string `json:"options"`
	PromptVerified   bool     `json:"-"`
	HasPreview       bool     `json:"-"`
	Cursor           int      `json:"-"`
}

type QuestionAnswer struct {
	QuestionID    string `json:"questionId,omitempty"`
	OptionIndexes []int  `json:"optionIndexes"`
	Text          string `json:"text,omitempty"`
}

type PlanAnswerRequest struct {
	Source    string     `json:"source"`
	SessionID string     `json:"sessionId"`
	ToolUseID string     `json:"toolUseId,omitempty"`
	Prompt    PlanPrompt `json:"prompt"`
}

type PlanPrompt struct {
	Title        string   `json:"title"`
	Plan         string   `json:"plan"`
	Options      []string `json:"options"`
	OptionIndex  int      `json:"optionIndex"`
	PlanVerified bool     `json:"-"`
}

type RewindRequest struct {
	Source       string `json:"source"`
	SessionID    string `json:"sessionId"`
	Prompt       string `json:"prompt"`
	Occurrence   int    `json:"occurrence,omitempty"`
	PromptsAfter *int   `json:"promptsAfter,omitempty"`
	Restore      string `json:"restore"`
}

type RewindResult struct {
	OK           bool   `json:"ok"`
	Source       string `json:"source"`
	SessionID    string `json:"sessionId"`
	InputCleared bool   `json:"inputCleared"`
}

type ComposerSuggestions struct {
	Source    string               `json:"source"`
	SessionID string               `json:"sessionId"`
	Kind      string               `json:"kind"`
	Items     []ComposerSuggestion `json:"items"`
	Truncated bool                 `json:"truncated,omitempty"`
}

type ComposerSuggestion struct {
	Kind              string `json:"kind"`
	Name              string `json:"name"`
	Description       string `json:"description,omitempty"`
	InputHint         string `json:"inputHint,omitempty"`
	Path              string `json:"path,omitempty"`
	Prefix            string `json:"prefix,omitempty"`
	Scope             string `json:"scope,omitempty"`
	OpenTerminalOnRun bool   `json:"openTerminalOnRun,omitempty"`
}

type SessionOptions struct {
	Source         string             `json:"source"`
	SessionID      string             `json:"sessionId"`
	CatalogSource  string             `json:"catalogSource"`
	CatalogVersion string             `json:"catalogVersion"`
	Authoritative  bool               `json:"authoritative"`
	Supported      bool               `json:"supported"`
	Current        map[string]any     `json:"current,omitempty"`
	Models         []SessionModel     `json:"models"`
	ModelApply     SessionOptionApply `json:"modelApply"`
}

type SessionModel struct {
	ID          string               `json:"id"`
	Label       string               `json:"label"`
	Description string               `json:"description,omitempty"`
	Default     bool                 `json:"default,omitempty"`
	Options     []SessionModelOption `json:"options"`
}

type SessionModelOption struct {
	ID           string                `json:"id"`
	Label        string                `json:"label"`
	Category     string                `json:"category,omitempty"`
	Type         string                `json:"type"`
	DefaultValue any                   `json:"defaultValue,omitempty"`
	Choices      []SessionOptionChoice `json:"choices,omitempty"`
	Apply        SessionOptionApply    `json:"apply"`
}

type SessionOptionChoice struct {
	Value string `json:"value"`
	Label string `json:"label"`
}

type SessionOptionApply struct {
	Enabled           bool   `json:"enabled"`
	Mode              string `json:"mode"`
	Command           string `json:"command,omitempty"`
	OpenTerminalOnRun bool   `json:"openTerminalOnRun,omitempty"`
}

type WorkspacesFocusRequest struct {
	WorkspaceID         string `json:"workspaceId"`
	TabID               string `json:"tabId"`
	Session             string `json:"session"`
	Window              string `json:"window"`
	PaneID              string `json:"paneId"`
	AllowParentFallback bool   `json:"allowParentFallback"`
}

type WorkspacesCloseRequest struct {
	WorkspaceID string `json:"workspaceId"`
	TabID       string `json:"tabId"`
	Session     string `json:"session"`
	Window      string `json:"window"`
	PaneID      string `json:"paneId"`
}

type WorkspacesCreateRequest struct {
	WorkspaceID string  `json:"workspaceId"`
	TabID       string  `json:"tabId"`
	Session     string  `json:"session"`
	Window      string  `json:"window"`
	PaneID      string  `json:"paneId"`
	Cwd         string  `json:"cwd"`
	Label       string  `json:"label"`
	Direction   string  `json:"direction"`
	Ratio       float64 `json:"ratio,omitempty"`
	Agent       string  `json:"agent"`
}

type WorkspacesLaunchRequest struct {
	TabID   string `json:"tabId"`
	PaneID  string `json:"paneId"`
	Session string `json:"session"`
	Window  string `json:"window"`
	Agent   string `json:"agent"`
}

type WorkspacesRenameRequest struct {
	WorkspaceID string `json:"workspaceId"`
	TabID       string `json:"tabId"`
	Session     string `json:"session"`
	Window      string `json:"window"`
	PaneID      string `json:"paneId"`
	Label       string `json:"label"`
}

type WorkspacesMoveRequest struct {
	WorkspaceID string `json:"workspaceId"`
	TabID       string `json:"tabId"`
	Session     string `json:"session"`
	Window      string `json:"window"`
	Index       int    `json:"index"`
}

type WorkspaceGitRequest struct {
	Cwd string `json:"cwd"`
	Op  string `json:"op"`
}

type WorktreeRequest struct {
	WorkspaceID string `json:"workspaceId"`
	Branch      string `json:"branch"`
	Path        string `json:"path"`
}

type WorktreePrepareResult struct {
	OK       bool   `json:"ok"`
	Kind     string `json:"kind"`
	RepoName string `json:"repoName"`
	RepoRoot string `json:"repoRoot"`
	Root     string `json:"root"`
	Branch   string `json:"branch"`
	Path     string `json:"path"`
}

type FilesListResult struct {
	Home    string      `json:"home"`
	Path    string      `json:"path"`
	Entries []FileEntry `json:"entries"`
	Git     *FilesGit   `json:"git,omitempty"`
}

type FileEntry struct {
	Name       string `json:"name"`
	Path       string `json:"path"`
	Type       string `json:"type"`
	Size       int64  `json:"size"`
	Mtime      int64  `json:"mtime"`
	Mode       string `json:"mode"`
	Hidden     bool   `json:"hidden"`
	Ignored    bool   `json:"ignored,omitempty"`
	Target     string `json:"target,omitempty"`
	TargetType string `json:"targetType,omitempty"`
}

type FilesGit struct {
	Root string `json:"root"`
}

type FilesRenameRequest struct {
	From string `json:"from"`
	To   string `json:"to"`
}

type FilesMkdirRequest struct {
	Path string `json:"path"`
}

type FilesDeleteRequest struct {
	Paths []string `json:"paths"`
}

type HostForwardRequest struct {
	Host  string `json:"host"`
	Ports []int  `json:"ports"`
}

type HostForwards struct {
	Forwards []HostForward `json:"forwards"`
}

type HostForward struct {
	Host string `json:"host"`
	Port int    `json:"port"`
	PID  int    `json:"pid,omitempty"`
	Name string `json:"name,omitempty"`
}

type HostUnforwardRequest struct {
	Host string `json:"host"`
	Port int    `json:"port"`
	PID  int    `json:"pid"`
}

type OKResult struct {
	OK bool `json:"ok"`
}

type KillServerRequest struct {
	Host  string `json:"host,omitempty"`
	Port  int    `json:"port"`
	PID   int    `json:"pid"`
	Force bool   `json:"force,omitempty"`
}

type Integrations struct {
	Integrations []IntegrationStatus `json:"integrations"`
}

type IntegrationStatus struct {
	Target       string   `json:"target"`
	Status       string   `json:"status"`
	Path         string   `json:"path,omitempty"`
	Missing      []string `json:"missing,omitempty"`
	Advisories   []string `json:"advisories,omitempty"`
	Error        string   `json:"error,omitempty"`
	NotInstalled bool     `json:"notInstalled,omitempty"`
}

type IntegrationsRequest struct {
	Targets []string `json:"targets"`
}

type IntegrationsChangeResult struct {
	Integrations []IntegrationStatus        `json:"integrations"`
	Results      []IntegrationInstallResult `json:"results"`
}

type IntegrationInstallResult struct {
	Target string `json:"target"`
	Action string `json:"action"`
	Reason string `json:"reason,omitempty"`
}

type SettingsRequest struct {
	Name  string `json:"name"`
	Value string `json:"value"`
}

type DiffStartRequest struct {
	Cwd string `json:"cwd"`
}

type RepositoryState struct {
	Branch      string        `json:"branch,omitempty"`
	Dirty       bool          `json:"dirty"`
	Files       []ChangedFile `json:"files"`
	GeneratedAt string        `json:"generatedAt"`
	LaunchPath  string        `json:"launchPath"`
	Root        string        `json:"root"`
	Source      ReviewSource  `json:"source"`
}

type ReviewSource struct {
	Type    string `json:"type"`
	Ref     string `json:"ref,omitempty"`
	URL     string `json:"url,omitempty"`
	Number  int    `json:"number,omitempty"`
	Owner   string `json:"owner,omitempty"`
	Repo    string `json:"repo,omitempty"`
	Title   string `json:"title,omitempty"`
	HeadSHA string `json:"headSha,omitempty"`
	Message string `json:"message,omitempty"`
}

type ChangedFile struct {
	Fingerprint string        `json:"fingerprint"`
	OldPath     string        `json:"oldPath,omitempty"`
	Path        string        `json:"path"`
	Sections    []DiffSection `json:"sections"`
	Status      string        `json:"status"`
}

type DiffSection struct {
	Binary    bool                `json:"binary"`
	ID        string              `json:"id"`
	Kind      string              `json:"kind"`
	LoadState string              `json:"loadState,omitempty"`
	NewFile   *TextFile           `json:"newFile,omitempty"`
	OldFile   *TextFile           `json:"oldFile,omitempty"`
	Patch     string              `json:"patch"`
	Summary   *DiffSectionSummary `json:"summary,omitempty"`
}

type DiffSectionSummary struct {
	CanLoad     bool   `json:"canLoad,omitempty"`
	FileCount   int    `json:"fileCount,omitempty"`
	Fingerprint string `json:"fingerprint,omitempty"`
	Limit       int64  `json:"limit,omitempty"`
	Reason      string `json:"reason"`
	Size        int64  `json:"size,omitempty"`
}

type TextFile struct {
	CacheKey string `json:"cacheKey,omitempty"`
	Contents string `json:"contents"`
	Name     string `json:"name"`
}

type BranchList struct {
	Branches []BranchInfo `json:"branches"`
	Current  string       `json:"current,omitempty"`
	Root     string       `json:"root"`
}

type BranchInfo struct {
	Ahead     int    `json:"ahead,omitempty"`
	Behind    int    `json:"behind,omitempty"`
	Current   bool   `json:"current"`
	Name      string `json:"name"`
	Remote    bool   `json:"remote"`
	ShortRef  string `json:"shortRef,omitempty"`
	Subject   string `json:"subject,omitempty"`
	Upstream  string `json:"upstream,omitempty"`
	UpdatedAt string `json:"updatedAt,omitempty"`
}

type HistoryEntry struct {
	Author      string   `json:"author"`
	AuthorEmail string   `json:"authorEmail,omitempty"`
	CommittedAt string   `json:"committedAt"`
	Parents     []string `json:"parents"`
	Ref         string   `json:"ref"`
	ShortRef    string   `json:"shortRef"`
	Subject     string   `json:"subject"`
}

type SourceTreeEntry struct {
	Ignored bool   `json:"ignored,omitempty"`
	Name    string `json:"name"`
	Path    string `json:"path"`
	Size    int64  `json:"size,omitempty"`
	Type    string `json:"type"`
}

type SourceBlob struct {
	Binary    bool                `json:"binary"`
	File      *TextFile           `json:"file,omitempty"`
	LoadState string              `json:"loadState,omitempty"`
	Path      string              `json:"path"`
	Ref       string              `json:"ref,omitempty"`
	Root      string              `json:"root"`
	Summary   *DiffSectionSummary `json:"summary,omitempty"`
}

type SourceFiles struct {
	Files     []string `json:"files"`
	Root      string   `json:"root"`
	Truncated bool     `json:"truncated,omitempty"`
}

type PtyClientMessage struct {
	Type      string `json:"type"`
	Data      string `json:"data,omitempty"`
	Cols      int    `json:"cols,omitempty"`
	Rows      int    `json:"rows,omitempty"`
	Bytes     int64  `json:"bytes,omitempty"`
	Direction string `json:"direction,omitempty"`
	Lines     int    `json:"lines,omitempty"`
	Pane      string `json:"pane,omitempty"`
}

type PTYCommand struct {
	Argv []string `json:"argv"`
}

type TranscriptV2ClientMessage struct {
	Type      string              `json:"type"`
	Limit     int                 `json:"limit,omitempty"`
	MessageID string              `json:"messageId,omitempty"`
	Window    []TranscriptV2Known `json:"window,omitempty"`
}

type TranscriptV2Known struct {
	ID   string `json:"id"`
	Etag string `json:"etag"`
}

type TranscriptV2ServerMessage struct {
	Type        string                   `json:"type"`
	Rev         int                      `json:"rev"`
	Messages    []json.RawMessage        `json:"messages,omitempty"`
	Etags       []string                 `json:"etags,omitempty"`
	HasMore     *bool                    `json:"hasMore,omitempty"`
	Upsert      []TranscriptV2Upsert     `json:"upsert,omitempty"`
	Remove      []string                 `json:"remove,omitempty"`
	ModelName   *string                  `json:"modelName,omitempty"`
	Subagents   []TranscriptSubagent     `json:"subagents,omitempty"`
	TaskCatalog *TranscriptV2TaskCatalog `json:"taskCatalog,omitempty"`
	Status      string                   `json:"status,omitempty"`
	Error       string                   `json:"error,omitempty"`
}

type TranscriptV2Upsert struct {
	After   *string         `json:"after"`
	Message json.RawMessage `json:"message"`
	Etag    string          `json:"etag,omitempty"`
}

type TranscriptV2TaskCatalog struct {
	Revision int                     `json:"revision"`
	Entries  []TranscriptV2TaskEntry `json:"entries"`
}

type TranscriptV2TaskEntry struct {
	ID              string                        `json:"id"`
	Subject         string                        `json:"subject"`
	Description     string                        `json:"description"`
	Status          string                        `json:"status"`
	CreationLine    *int                          `json:"creationLine"`
	CreateMessageID *string                       `json:"createMessageId"`
	StatusEvents    []TranscriptV2TaskStatusEvent `json:"statusEvents"`
	Order           *int                          `json:"order"`
}

type TranscriptV2TaskStatusEvent struct {
	Key       string `json:"key"`
	MessageID string `json:"messageId"`
	Line      int    `json:"line"`
	Status    string `json:"status"`
}

type TranscriptSubagent struct {
	AgentID     string `json:"agentId"`
	ToolUseID   string `json:"toolUseId,omitempty"`
	Name        string `json:"name,omitempty"`
	Description string `json:"description,omitempty"`
	AgentType   string `json:"agentType,omitempty"`
	Teammate    bool   `json:"teammate,omitempty"`
	Status      string `json:"status"`
	StartedAt   string `json:"startedAt,omitempty"`
	UpdatedAt   string `json:"updatedAt,omitempty"`
	Hidden      bool   `json:"hidden,omitempty"`
	Model       string `json:"model,omitempty"`
	Account     string `json:"account,omitempty"`
	DurationMs  int64  `json:"durationMs,omitempty"`
	Result      string `json:"result,omitempty"`
}

var records = map[string]func() any{
	"GatewayInfo":                 func() any { return new(GatewayInfo) },
	"EventWatchAck":               func() any { return new(EventWatchAck) },
	"EventWatchAgent":             func() any { return new(EventWatchAgent) },
	"TerminalContext":             func() any { return new(TerminalContext) },
	"TmuxContext":                 func() any { return new(TmuxContext) },
	"ZellijContext":               func() any { return new(ZellijContext) },
	"HerdrContext":                func() any { return new(HerdrContext) },
	"MuxContext":                  func() any { return new(MuxContext) },
	"AgentContext":                func() any { return new(AgentContext) },
	"AgentEphemeralBlock":         func() any { return new(AgentEphemeralBlock) },
	"AgentPlanMenu":               func() any { return new(AgentPlanMenu) },
	"ChatCommand":                 func() any { return new(ChatCommand) },
	"GitContext":                  func() any { return new(GitContext) },
	"BranchPullRequest":           func() any { return new(BranchPullRequest) },
	"AgentWatchStatus":            func() any { return new(AgentWatchStatus) },
	"AgentStatusEphemeral":        func() any { return new(AgentStatusEphemeral) },
	"AgentPendingApproval":        func() any { return new(AgentPendingApproval) },
	"PendingPrompt":               func() any { return new(PendingPrompt) },
	"PendingQuestion":             func() any { return new(PendingQuestion) },
	"PendingQuestionOption":       func() any { return new(PendingQuestionOption) },
	"HTTPServer":                  func() any { return new(HTTPServer) },
	"Simulator":                   func() any { return new(Simulator) },
	"UsageAccount":                func() any { return new(UsageAccount) },
	"UsageWindow":                 func() any { return new(UsageWindow) },
	"HostMetrics":                 func() any { return new(HostMetrics) },
	"HostMetricsInfo":             func() any { return new(HostMetricsInfo) },
	"HostCPU":                     func() any { return new(HostCPU) },
	"HostMemory":                  func() any { return new(HostMemory) },
	"HostNetwork":                 func() any { return new(HostNetwork) },
	"HostNetworkMember":           func() any { return new(HostNetworkMember) },
	"HostPrograms":                func() any { return new(HostPrograms) },
	"HostProgram":                 func() any { return new(HostProgram) },
	"HostMetricsHistory":          func() any { return new(HostMetricsHistory) },
	"FilesWatchPush":              func() any { return new(FilesWatchPush) },
	"WorkspaceTree":               func() any { return new(WorkspaceTree) },
	"WorkspaceCapabilities":       func() any { return new(WorkspaceCapabilities) },
	"WorkspaceGroup":              func() any { return new(WorkspaceGroup) },
	"WorkspaceChild":              func() any { return new(WorkspaceChild) },
	"WorkspacePane":               func() any { return new(WorkspacePane) },
	"WorkspaceWorktree":           func() any { return new(WorkspaceWorktree) },
	"WorkspaceGit":                func() any { return new(WorkspaceGit) },
	"WorkspacePaneList":           func() any { return new(WorkspacePaneList) },
	"MuxOption":                   func() any { return new(MuxOption) },
	"PromptRequest":               func() any { return new(PromptRequest) },
	"PromptImage":                 func() any { return new(PromptImage) },
	"PasteImageRequest":           func() any { return new(PasteImageRequest) },
	"UploadRequest":               func() any { return new(UploadRequest) },
	"UploadResult":                func() any { return new(UploadResult) },
	"KeysRequest":                 func() any { return new(KeysRequest) },
	"ApprovalAnswerRequest":       func() any { return new(ApprovalAnswerRequest) },
	"QuestionAnswerRequest":       func() any { return new(QuestionAnswerRequest) },
	"QuestionPrompt":              func() any { return new(QuestionPrompt) },
	"QuestionAnswer":              func() any { return new(QuestionAnswer) },
	"PlanAnswerRequest":           func() any { return new(PlanAnswerRequest) },
	"PlanPrompt":                  func() any { return new(PlanPrompt) },
	"RewindRequest":               func() any { return new(RewindRequest) },
	"RewindResult":                func() any { return new(RewindResult) },
	"ComposerSuggestions":         func() any { return new(ComposerSuggestions) },
	"ComposerSuggestion":          func() any { return new(ComposerSuggestion) },
	"SessionOptions":              func() any { return new(SessionOptions) },
	"SessionModel":                func() any { return new(SessionModel) },
	"SessionModelOption":          func() any { return new(SessionModelOption) },
	"SessionOptionChoice":         func() any { return new(SessionOptionChoice) },
	"SessionOptionApply":          func() any { return new(SessionOptionApply) },
	"WorkspacesFocusRequest":      func() any { return new(WorkspacesFocusRequest) },
	"WorkspacesCloseRequest":      func() any { return new(WorkspacesCloseRequest) },
	"WorkspacesCreateRequest":     func() any { return new(WorkspacesCreateRequest) },
	"WorkspacesLaunchRequest":     func() any { return new(WorkspacesLaunchRequest) },
	"WorkspacesRenameRequest":     func() any { return new(WorkspacesRenameRequest) },
	"WorkspacesMoveRequest":       func() any { return new(WorkspacesMoveRequest) },
	"WorkspaceGitRequest":         func() any { return new(WorkspaceGitRequest) },
	"WorktreeRequest":             func() any { return new(WorktreeRequest) },
	"WorktreePrepareResult":       func() any { return new(WorktreePrepareResult) },
	"FilesListResult":             func() any { return new(FilesListResult) },
	"FileEntry":                   func() any { return new(FileEntry) },
	"FilesGit":                    func() any { return new(FilesGit) },
	"FilesRenameRequest":          func() any { return new(FilesRenameRequest) },
	"FilesMkdirRequest":           func() any { return new(FilesMkdirRequest) },
	"FilesDeleteRequest":          func() any { return new(FilesDeleteRequest) },
	"HostForwardRequest":          func() any { return new(HostForwardRequest) },
	"HostForwards":                func() any { return new(HostForwards) },
	"HostForward":                 func() any { return new(HostForward) },
	"HostUnforwardRequest":        func() any { return new(HostUnforwardRequest) },
	"OKResult":                    func() any { return new(OKResult) },
	"KillServerRequest":           func() any { return new(KillServerRequest) },
	"Integrations":                func() any { return new(Integrations) },
	"IntegrationStatus":           func() any { return new(IntegrationStatus) },
	"IntegrationsRequest":         func() any { return new(IntegrationsRequest) },
	"IntegrationsChangeResult":    func() any { return new(IntegrationsChangeResult) },
	"IntegrationInstallResult":    func() any { return new(IntegrationInstallResult) },
	"SettingsRequest":             func() any { return new(SettingsRequest) },
	"DiffStartRequest":            func() any { return new(DiffStartRequest) },
	"RepositoryState":             func() any { return new(RepositoryState) },
	"ReviewSource":                func() any { return new(ReviewSource) },
	"ChangedFile":                 func() any { return new(ChangedFile) },
	"DiffSection":                 func() any { return new(DiffSection) },
	"DiffSectionSummary":          func() any { return new(DiffSectionSummary) },
	"TextFile":                    func() any { return new(TextFile) },
	"BranchList":                  func() any { return new(BranchList) },
	"BranchInfo":                  func() any { return new(BranchInfo) },
	"HistoryEntry":                func() any { return new(HistoryEntry) },
	"SourceTreeEntry":             func() any { return new(SourceTreeEntry) },
	"SourceBlob":                  func() any { return new(SourceBlob) },
	"SourceFiles":                 func() any { return new(SourceFiles) },
	"PtyClientMessage":            func() any { return new(PtyClientMessage) },
	"PTYCommand":                  func() any { return new(PTYCommand) },
	"TranscriptV2ClientMessage":   func() any { return new(TranscriptV2ClientMessage) },
	"TranscriptV2Known":           func() any { return new(TranscriptV2Known) },
	"TranscriptV2ServerMessage":   func() any { return new(TranscriptV2ServerMessage) },
	"TranscriptV2Upsert":          func() any { return new(TranscriptV2Upsert) },
	"TranscriptV2TaskCatalog":     func() any { return new(TranscriptV2TaskCatalog) },
	"TranscriptV2TaskEntry":       func() any { return new(TranscriptV2TaskEntry) },
	"TranscriptV2TaskStatusEvent": func() any { return new(TranscriptV2TaskStatusEvent) },
	"TranscriptSubagent":          func() any { return new(TranscriptSubagent) },
}
