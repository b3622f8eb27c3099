// Command oracle prints what Go's own scanner, parser and constant
// arithmetic make of a corpus, for comparison with the shader front end.
//
//	oracle scan FILE     one line per token: offset, token, literal; then errors
//	oracle parse FILE    "ok", or "error" and the first error's line:column
//	oracle const FILE    one result line per input line (see evalLine)
package main

import (
	"bufio"
	"fmt"
	"go/constant"
	"go/parser"
	"go/scanner"
	"go/token"
	"os"
	"strconv"
	"strings"
)

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: oracle scan|parse|const FILE")
		os.Exit(2)
	}
	src, err := os.ReadFile(os.Args[2])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	w := bufio.NewWriter(os.Stdout)
	defer w.Flush()
	switch os.Args[1] {
	case "scan":
		scan(w, src)
	case "parse":
		parse(w, src)
	case "const":
		for _, line := range strings.Split(string(src), "\n") {
			if line == "" {
				continue
			}
			fmt.Fprintln(w, evalLine(line))
		}
	}
}

func scan(w *bufio.Writer, src []byte) {
	fset := token.NewFileSet()
	file := fset.AddFile("", fset.Base(), len(src))
	var errs []string
	var s scanner.Scanner
	s.Init(file, src, func(pos token.Position, msg string) {
		errs = append(errs, fmt.Sprintf("error\t%d\t%s", pos.Offset, msg))
	}, 0)
	for {
		pos, tok, lit := s.Scan()
		p := fset.Position(pos)
		fmt.Fprintf(w, "%d\t%d:%d\t%s\t%q\n", p.Offset, p.Line, p.Column, tok, lit)
		if tok == token.EOF {
			break
		}
	}
	for _, e := range errs {
		fmt.Fprintln(w, e)
	}
}

func parse(w *bufio.Writer, src []byte) {
	fset := token.NewFileSet()
	_, err := parser.ParseFile(fset, "", src, parser.AllErrors)
	if err == nil {
		fmt.Fprintln(w, "ok")
		return
	}
	// The position of the first error.
	if list, ok := err.(scanner.ErrorList); ok && len(list) > 0 {
		fmt.Fprintf(w, "error %d:%d\n", list[0].Pos.Line, list[0].Pos.Column)
		return
	}
	fmt.Fprintln(w, "error")
}

// evalLine evaluates one line: "lit KIND TEXT", "un OP PREC A", "bin A OP B",
// "shift A OP N", "cmp A OP B", "toint A", "tofloat A", "int64 A", where A
// and B are literals written as "INT:text" or "FLOAT:text".
func evalLine(line string) string {
	f := strings.Fields(line)
	show := func(v constant.Value) string {
		return fmt.Sprintf("%s %s", v.Kind(), v.String())
	}
	switch f[0] {
	case "lit":
		return show(lit(f[1]))
	case "un":
		prec, _ := strconv.Atoi(f[2])
		return show(constant.UnaryOp(optok(f[1]), lit(f[3]), uint(prec)))
	case "bin":
		op := optok(f[2])
		if f[2] == "//" {
			op = token.QUO_ASSIGN
		}
		return show(constant.BinaryOp(lit(f[1]), op, lit(f[3])))
	case "shift":
		n, _ := strconv.Atoi(f[3])
		return show(constant.Shift(lit(f[1]), optok(f[2]), uint(n)))
	case "cmp":
		return fmt.Sprint(constant.Compare(lit(f[1]), optok(f[2]), lit(f[3])))
	case "toint":
		return show(constant.ToInt(lit(f[1])))
	case "tofloat":
		return show(constant.ToFloat(lit(f[1])))
	case "int64":
		v, exact := constant.Int64Val(constant.ToInt(lit(f[1])))
		return fmt.Sprint(v, exact)
	}
	return "bad line"
}

func lit(s string) constant.Value {
	kind, text, _ := strings.Cut(s, ":")
	switch kind {
	case "INT":
		return constant.MakeFromLiteral(text, token.INT, 0)
	case "FLOAT":
		return constant.MakeFromLiteral(text, token.FLOAT, 0)
	case "BOOL":
		return constant.MakeBool(text == "true")
	}
	return constant.MakeUnknown()
}

func optok(s string) token.Token {
	for t := token.ADD; t <= token.TILDE; t++ {
		if t.String() == s {
			return t
		}
	}
	return token.ILLEGAL
}
