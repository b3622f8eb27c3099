// Answers path and path/filepath questions for the peer test: each input
// line is an operation and hex-encoded arguments separated by tabs; each
// output line is the hex-encoded answer.
package main

import (
	"bufio"
	"encoding/hex"
	"fmt"
	"os"
	"path"
	"path/filepath"
	"strings"
)

func answer(op string, args []string) string {
	switch op {
	case "clean":
		return path.Clean(args[0])
	case "join":
		return path.Join(args...)
	case "base":
		return path.Base(args[0])
	case "dir":
		return path.Dir(args[0])
	case "ext":
		return path.Ext(args[0])
	case "split":
		d, f := path.Split(args[0])
		return d + "\x1f" + f
	case "match":
		ok, err := path.Match(args[0], args[1])
		if err != nil {
			return "ERR\x1f" + err.Error()
		}
		return fmt.Sprint(ok)
	case "rel":
		r, err := filepath.Rel(args[0], args[1])
		if err != nil {
			return "ERR\x1f" + err.Error()
		}
		return r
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
