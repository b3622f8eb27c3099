// Reference for the JSON peer test: reads one mode line, then one input per
// line in hexadecimal, and answers one line per input with what Go's
// encoding/json makes of it.
//
//	strings:  json.Marshal of the bytes as a string
//	floats:   json.Marshal of the float64 with these IEEE bits (16 hex digits)
//	float32s: the same for float32 (8 hex digits)
//	value:    json.Unmarshal into interface{}, then json.Marshal (or "ERR: ")
//	record:   json.Unmarshal into Rec, then json.Marshal (or "ERR: ")
//	indent:   json.Indent with prefix "> " and indent "\t", Go-quoted
package main

import (
	"bufio"
	"bytes"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"math"
	"os"
	"strconv"
)

type Inner struct {
	X int64  `json:"x"`
	S string `json:"s"`
}

type Rec struct {
	Name  string           `json:"name"`
	N     int64            `json:"n"`
	U     uint64           `json:"u"`
	F     float64          `json:"f"`
	G     float32          `json:"g,omitempty"`
	Flag  bool             `json:"flag"`
	List  []int64          `json:"list,omitempty"`
	Tags  *[]string        `json:"tags"`
	Opt   *int64           `json:"opt,omitempty"`
	M     map[string]int64 `json:"m,omitempty"`
	In    Inner            `json:"inner"`
	Maybe *Inner           `json:"maybe,omitempty"`
	Raw   json.RawMessage  `json:"raw"`
	Kind  string           `json:"kind,omitempty"`
	Num   json.Number      `json:"num,omitempty"`
	Ab    int64            `json:"ab"`
	AB    int64            `json:"AB"`
}

func main() {
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<26)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	if !in.Scan() {
		return
	}
	mode := in.Text()
	for in.Scan() {
		b, err := hex.DecodeString(in.Text())
		if err != nil {
			fmt.Fprintln(out, "BAD INPUT")
			continue
		}
		var res []byte
		switch mode {
		case "strings":
			res, err = json.Marshal(string(b))
		case "floats":
			bits, _ := strconv.ParseUint(string(b), 16, 64)
			res, err = json.Marshal(math.Float64frombits(bits))
		case "float32s":
			bits, _ := strconv.ParseUint(string(b), 16, 32)
			res, err = json.Marshal(math.Float32frombits(uint32(bits)))
		case "value":
			var v interface{}
			if err = json.Unmarshal(b, &v); err == nil {
				res, err = json.Marshal(v)
			}
		case "indent":
			var buf bytes.Buffer
			if err = json.Indent(&buf, b, "> ", "\t"); err == nil {
				res = []byte(strconv.Quote(buf.String()))
			}
		case "record":
			var r Rec
			if err = json.Unmarshal(b, &r); err == nil {
				res, err = json.Marshal(r)
			}
		}
		if err != nil {
			fmt.Fprintln(out, "ERR: "+err.Error())
		} else {
			fmt.Fprintln(out, string(res))
		}
	}
}
