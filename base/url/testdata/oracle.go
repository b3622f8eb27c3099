// Answers net/url questions for the peer test: each input line is an
// operation and hex-encoded arguments separated by tabs; each output line is
// the hex-encoded answer.
package main

import (
	"bufio"
	"encoding/hex"
	"fmt"
	"net/url"
	"os"
	"strings"
)

const sep = "\x1f"

func describe(u *url.URL) string {
	user := "-"
	if u.User != nil {
		p, set := u.User.Password()
		s := "0"
		if set {
			s = "1"
		}
		user = u.User.Username() + "\x1e" + s + "\x1e" + p
	}
	b := func(v bool) string {
		if v {
			return "1"
		}
		return "0"
	}
	return strings.Join([]string{u.Scheme, u.Opaque, user, u.Host, u.Path, u.RawPath,
		b(u.OmitHost), b(u.ForceQuery), u.RawQuery, u.Fragment, u.RawFragment,
		u.String(), u.Hostname(), u.Port(), u.EscapedPath(), u.RequestURI()}, sep)
}

func errText(err error) string { return "ERR" + sep + err.Error() }

func answer(op string, args []string) string {
	switch op {
	case "pathescape":
		return url.PathEscape(args[0])
	case "queryescape":
		return url.QueryEscape(args[0])
	case "pathunescape":
		s, err := url.PathUnescape(args[0])
		if err != nil {
			return errText(err)
		}
		return s
	case "queryunescape":
		s, err := url.QueryUnescape(args[0])
		if err != nil {
			return errText(err)
		}
		return s
	case "parse":
		u, err := url.Parse(args[0])
		if err != nil {
			return errText(err)
		}
		return describe(u)
	case "parserequest":
		u, err := url.ParseRequestURI(args[0])
		if err != nil {
			return errText(err)
		}
		return describe(u)
	case "resolve":
		b, err := url.Parse(args[0])
		if err != nil {
			return errText(err)
		}
		r, err := b.Parse(args[1])
		if err != nil {
			return errText(err)
		}
		return describe(r)
	case "joinpath":
		s, err := url.JoinPath(args[0], args[1:]...)
		if err != nil {
			return errText(err)
		}
		return s
	case "parsequery":
		v, err := url.ParseQuery(args[0])
		e := ""
		if err != nil {
			e = err.Error()
		}
		return v.Encode() + sep + e
	}
	return "unknown op " + op
}

func main() {
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<24)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for in.Scan() {
		fields := strings.Split(in.Text(), "\t")
		args := make([]string, 0, len(fields)-1)
		for _, f := range fields[1:] {
			b, err := hex.DecodeString(f)
			if err != nil {
				fmt.Fprintln(os.Stderr, "bad hex:", err)
				os.Exit(2)
			}
			args = append(args, string(b))
		}
		fmt.Fprintln(out, hex.EncodeToString([]byte(answer(fields[0], args))))
	}
}
