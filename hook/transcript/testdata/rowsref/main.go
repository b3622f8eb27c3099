// Reference reader and writer of transcript rows with Go's encoding/json:
// reads hex-encoded rows one a line, answers "ok <hex of the row written
// back>" or "error <message>".
package main

import (
	"bufio"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"os"
)

type ToolState string

type TranscriptImageRef struct {
	Line      int      `json:"line"`
	Block     int      `json:"block"`
	MediaType *string  `json:"mediaType,omitempty"`
	Width     *float64 `json:"width,omitempty"`
	Height    *float64 `json:"height,omitempty"`
}

type TranscriptUserShell struct {
	Command    string    `json:"command"`
	State      ToolState `json:"state"`
	Output     *string   `json:"output,omitempty"`
	Stdout     *string   `json:"stdout,omitempty"`
	Stderr     *string   `json:"stderr,omitempty"`
	ExitCode   *float64  `json:"exitCode,omitempty"`
	DurationMs *float64  `json:"durationMs,omitempty"`
}

type TranscriptTaskTeammate struct {
	Name  string  `json:"name"`
	Color *string `json:"color,omitempty"`
}

type Message interface{ kind() string }

type TranscriptUserTextMessage struct {
	Kind        string               `json:"kind"`
	ID          string               `json:"id"`
	CreatedAt   int64                `json:"createdAt"`
	Text        string               `json:"text"`
	Images      []TranscriptImageRef `json:"images,omitempty"`
	IsLocalEcho bool                 `json:"isLocalEcho,omitempty"`
	Shell       *TranscriptUserShell `json:"shell,omitempty"`
}

type TranscriptAgentTextMessage struct {
	Kind       string `json:"kind"`
	ID         string `json:"id"`
	CreatedAt  int64  `json:"createdAt"`
	Text       string `json:"text"`
	IsThinking bool   `json:"isThinking,omitempty"`
}

type TranscriptToolCallMessage struct {
	Kind           string              `json:"kind"`
	ID             string              `json:"id"`
	CreatedAt      int64               `json:"createdAt"`
	TranscriptLine *int                `json:"transcriptLine,omitempty"`
	Tool           *TranscriptToolCall `json:"tool"`
}

type TranscriptTurnMarkerMessage struct {
	Kind      string `json:"kind"`
	ID        string `json:"id"`
	CreatedAt int64  `json:"createdAt"`
	Marker    string `json:"marker"`
}

type TranscriptTurnFooterMessage struct {
	Kind       string  `json:"kind"`
	ID         string  `json:"id"`
	CreatedAt  int64   `json:"createdAt"`
	Footer     string  `json:"footer"`
	DurationMs float64 `json:"durationMs,omitempty"`
	Text       string  `json:"text,omitempty"`
}

type TranscriptTaskNotificationMessage struct {
	Kind      string                  `json:"kind"`
	ID        string                  `json:"id"`
	CreatedAt int64                   `json:"createdAt"`
	Status    ToolState               `json:"status"`
	Summary   string                  `json:"summary"`
	Result    string                  `json:"result,omitempty"`
	Teammate  *TranscriptTaskTeammate `json:"teammate,omitempty"`
}

func (TranscriptUserTextMessage) kind() string         { return "user-text" }
func (TranscriptAgentTextMessage) kind() string        { return "agent-text" }
func (TranscriptToolCallMessage) kind() string         { return "tool-call" }
func (TranscriptTurnMarkerMessage) kind() string       { return "turn-marker" }
func (TranscriptTurnFooterMessage) kind() string       { return "turn-footer" }
func (TranscriptTaskNotificationMessage) kind() string { return "task-notification" }

type jsonNull struct{}

func (jsonNull) MarshalJSON() ([]byte, error) { return []byte("null"), nil }

type TranscriptToolCall struct {
	ToolUseID  string               `json:"toolUseId"`
	Name       string               `json:"name"`
	Input      any                  `json:"input,omitempty"`
	State      ToolState            `json:"state"`
	Result     any                  `json:"result,omitempty"`
	ResultMeta any                  `json:"resultMeta,omitempty"`
	Children   []Message            `json:"children"`
	Images     []TranscriptImageRef `json:"images,omitempty"`
	Rev        int                  `json:"rev"`
}

func (t *TranscriptToolCall) UnmarshalJSON(b []byte) error {
	var head struct {
		ToolUseID string               `json:"toolUseId"`
		Name      string               `json:"name"`
		State     ToolState            `json:"state"`
		Children  []json.RawMessage    `json:"children"`
		Images    []TranscriptImageRef `json:"images"`
		Rev       int                  `json:"rev"`
	}
	if err := json.Unmarshal(b, &head); err != nil {
		return err
	}
	var generic map[string]any
	if err := json.Unmarshal(b, &generic); err != nil {
		return err
	}
	pick := func(key string) any {
		v, ok := generic[key]
		if !ok {
			return nil
		}
		if v == nil {
			return jsonNull{}
		}
		return v
	}
	*t = TranscriptToolCall{ToolUseID: head.ToolUseID, Name: head.Name, State: head.State,
		Images: head.Images, Rev: head.Rev, Input: pick("input"), Result: pick("result"),
		ResultMeta: pick("resultMeta"), Children: []Message{}}
	for _, raw := range head.Children {
		m, err := unmarshalMessage(raw)
		if err != nil {
			return err
		}
		t.Children = append(t.Children, m)
	}
	return nil
}

func unmarshalMessage(b []byte) (Message, error) {
	var head struct {
		Kind string `json:"kind"`
	}
	if err := json.Unmarshal(b, &head); err != nil {
		return nil, err
	}
	var m Message
	switch head.Kind {
	case "user-text":
		m = &TranscriptUserTextMessage{}
	case "agent-text":
		m = &TranscriptAgentTextMessage{}
	case "tool-call":
		m = &TranscriptToolCallMessage{}
	case "turn-marker":
		m = &TranscriptTurnMarkerMessage{}
	case "turn-footer":
		m = &TranscriptTurnFooterMessage{}
	case "task-notification":
		m = &TranscriptTaskNotificationMessage{}
	default:
		return nil, fmt.Errorf("transcript: unknown message kind %q", head.Kind)
	}
	if err := json.Unmarshal(b, m); err != nil {
		return nil, err
	}
	return m, nil
}

func main() {
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<26)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for in.Scan() {
		b, err := hex.DecodeString(in.Text())
		if err != nil {
			fmt.Fprintln(out, "error bad hex")
			continue
		}
		m, err := unmarshalMessage(b)
		if err != nil {
			fmt.Fprintln(out, "error", err)
			continue
		}
		text, err := json.Marshal(m)
		if err != nil {
			fmt.Fprintln(out, "error", err)
			continue
		}
		fmt.Fprintln(out, "ok", hex.EncodeToString(text))
	}
}
