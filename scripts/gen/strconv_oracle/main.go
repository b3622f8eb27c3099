// Command strconv_oracle answers questions about Go's strconv, unicode and
// time packages, one answer line per input line, so that tests of the C++
// ports can compare against Go itself. Texts are hex-encoded both ways.
//
// Usage: strconv_oracle MODE < questions > answers
package main

import (
	"bufio"
	"encoding/hex"
	"fmt"
	"math"
	"os"
	"strconv"
	"strings"
	"time"
	"unicode"
)

func unhex(s string) string {
	b, err := hex.DecodeString(s)
	if err != nil {
		panic(err)
	}
	return string(b)
}

func h(s string) string { return hex.EncodeToString([]byte(s)) }

func errText(err error) string {
	if err == nil {
		return "-"
	}
	return h(err.Error())
}

func atoi(s string) int64 {
	v, err := strconv.ParseInt(s, 10, 64)
	if err != nil {
		panic(err)
	}
	return v
}

func ranges(pred func(rune) bool) []string {
	var out []string
	lo := rune(-1)
	for r := rune(0); r <= unicode.MaxRune+1; r++ {
		in := r <= unicode.MaxRune && pred(r)
		if in && lo < 0 {
			lo = r
		} else if !in && lo >= 0 {
			out = append(out, fmt.Sprintf("%d %d", lo, r-1))
			lo = -1
		}
	}
	return out
}

func main() {
	mode := os.Args[1]
	w := bufio.NewWriter(os.Stdout)
	defer w.Flush()

	if mode == "unicode" {
		// Version, then "name lo hi" lines, then "case r upper lower title".
		fmt.Fprintln(w, "version", unicode.Version)
		preds := []struct {
			name string
			f    func(rune) bool
		}{
			{"print", unicode.IsPrint}, {"graphic", unicode.IsGraphic},
			{"space", unicode.IsSpace}, {"letter", unicode.IsLetter},
			{"digit", unicode.IsDigit}, {"number", unicode.IsNumber},
			{"upper", unicode.IsUpper}, {"lower", unicode.IsLower},
			{"title", unicode.IsTitle}, {"punct", unicode.IsPunct},
			{"symbol", unicode.IsSymbol}, {"mark", unicode.IsMark},
			{"control", unicode.IsControl},
			{"strconvprint", strconv.IsPrint},
		}
		for _, p := range preds {
			for _, r := range ranges(p.f) {
				fmt.Fprintln(w, p.name, r)
			}
		}
		for r := rune(0); r <= unicode.MaxRune; r++ {
			u, l, t := unicode.ToUpper(r), unicode.ToLower(r), unicode.ToTitle(r)
			if u != r || l != r || t != r {
				fmt.Fprintln(w, "case", r, u, l, t)
			}
		}
		return
	}

	sc := bufio.NewScanner(os.Stdin)
	sc.Buffer(make([]byte, 1<<20), 1<<26)
	for sc.Scan() {
		f := strings.Fields(sc.Text())
		switch mode {
		case "quote":
			s := ""
			if len(f) > 0 {
				s = unhex(f[0])
			}
			fmt.Fprintln(w, h(strconv.Quote(s)), h(strconv.QuoteToASCII(s)))
		case "quoterune":
			fmt.Fprintln(w, h(strconv.QuoteRune(rune(atoi(f[0])))))
		case "unquote":
			s := ""
			if len(f) > 0 {
				s = unhex(f[0])
			}
			out, err := strconv.Unquote(s)
			fmt.Fprintln(w, h(out), errText(err))
		case "ftoa":
			bits, _ := strconv.ParseUint(f[0], 16, 64)
			prec := int(atoi(f[2]))
			size := int(atoi(f[3]))
			fmt.Fprintln(w, strconv.FormatFloat(math.Float64frombits(bits), f[1][0], prec, size))
		case "atof":
			s := ""
			if len(f) > 1 {
				s = unhex(f[1])
			}
			v, err := strconv.ParseFloat(s, int(atoi(f[0])))
			fmt.Fprintf(w, "%016x %s\n", math.Float64bits(v), errText(err))
		case "atoi":
			// kind base bitSize hex
			s := ""
			if len(f) > 3 {
				s = unhex(f[3])
			}
			base, size := int(atoi(f[1])), int(atoi(f[2]))
			switch f[0] {
			case "i":
				v, err := strconv.ParseInt(s, base, size)
				fmt.Fprintln(w, v, errText(err))
			case "u":
				v, err := strconv.ParseUint(s, base, size)
				fmt.Fprintln(w, v, errText(err))
			case "a":
				v, err := strconv.Atoi(s)
				fmt.Fprintln(w, v, errText(err))
			}
		case "dur":
			fmt.Fprintln(w, h(time.Duration(atoi(f[0])).String()))
		case "pdur":
			s := ""
			if len(f) > 0 {
				s = unhex(f[0])
			}
			d, err := time.ParseDuration(s)
			fmt.Fprintln(w, int64(d), errText(err))
		case "tfmt":
			t := time.Unix(atoi(f[0]), atoi(f[1])).In(time.FixedZone("", int(atoi(f[2]))))
			fmt.Fprintln(w, t.Format(time.RFC3339), t.Format(time.RFC3339Nano))
		case "tparse", "tparsenano":
			layout := time.RFC3339
			if mode == "tparsenano" {
				layout = time.RFC3339Nano
			}
			s := ""
			if len(f) > 0 {
				s = unhex(f[0])
			}
			t, err := time.Parse(layout, s)
			_, off := t.Zone()
			fmt.Fprintln(w, t.Unix(), t.Nanosecond(), off, errText(err))
		default:
			fmt.Fprintln(os.Stderr, "unknown mode", mode)
			os.Exit(2)
		}
	}
}
