// Prints the tokens of each Go file named on standard input, one line each:
// file index, start byte, end byte and family (comment, string, number,
// name, op). Automatic semicolons are left out.
package main

import (
	"bufio"
	"fmt"
	"go/scanner"
	"go/token"
	"os"
)

func main() {
	in := bufio.NewScanner(os.Stdin)
	idx := 0
	for in.Scan() {
		src, err := os.ReadFile(in.Text())
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		fset := token.NewFileSet()
		file := fset.AddFile(in.Text(), -1, len(src))
		var s scanner.Scanner
		s.Init(file, src, nil, scanner.ScanComments)
		for {
			pos, tok, lit := s.Scan()
			if tok == token.EOF {
				break
			}
			if tok == token.SEMICOLON && lit != ";" {
				continue
			}
			start := file.Offset(pos)
			text := lit
			if text == "" {
				text = tok.String()
			}
			fam := "op"
			switch {
			case tok == token.COMMENT:
				fam = "comment"
				// A line comment's literal drops a carriage return.
				text = string(src[start : start+len(text)])
			case tok == token.STRING || tok == token.CHAR:
				fam = "string"
			case tok == token.INT || tok == token.FLOAT || tok == token.IMAG:
				fam = "number"
			case tok == token.IDENT || tok.IsKeyword():
				fam = "name"
			}
			fmt.Printf("%d %d %d %s\n", idx, start, start+len(text), fam)
		}
		idx++
	}
}
