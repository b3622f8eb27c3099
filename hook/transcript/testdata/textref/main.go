// Reference of the transcript text helpers with Go's regexp package: reads
// lines "<function> <hex input>", answers the hex of the result (lists as
// JSON).
package main

import (
	"bufio"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"os"
	"regexp"
	"strings"
	"unicode/utf16"
)

const ws = `[\x{09}-\x{0D} \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF}]`
const wsBody = `\x{09}-\x{0D} \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF}`

var (
	identRe     = regexp.MustCompile(`^[A-Za-z0-9_.:-]+$`)
	camelRe     = regexp.MustCompile(`([a-z0-9])([A-Z])`)
	sepRe       = regexp.MustCompile(`[_:.-]+`)
	patchRe     = regexp.MustCompile(`(?m)^\*\*\* (?:Update|Add|Delete) File: ([^\n\r\x{2028}\x{2029}]+)(?:$|[\r\x{2028}\x{2029}])`)
	bannerRe    = regexp.MustCompile(`^Script (?:completed|failed)[^\n]*\n(?:Wall time[^\n]*\n)?Output:\n?`)
	spanRe      = regexp.MustCompile(`\x{E200}[^\x{E200}\x{E201}]*\x{E201}`)
	puaRe       = regexp.MustCompile(`[\x{E000}-\x{F8FF}]`)
	wordlimRe   = regexp.MustCompile(`\[wordlim:` + ws + `*[0-9]+\]` + ws + `*`)
	splitRe     = regexp.MustCompile(`\n-{20,}\n?`)
	titleRe     = regexp.MustCompile(`^(.+?)` + ws + `+\((https?://[^` + wsBody + `()]+)\)$`)
	fieldsRe    = regexp.MustCompile(`^(?:(?:Published|Crawled):` + ws + `*[^;]*;` + ws + `*)+`)
	pastedRe    = regexp.MustCompile(`<pasted_content\b[^>]*>\n?((?s:.*?))\n?</pasted_content(?:` + ws + `[^>]*)?>`)
	pastedEscRe = regexp.MustCompile(`<\\(\\*/?pasted_content)`)
	imageRe     = regexp.MustCompile(`\[[iI][mM][aA][gG][eE] #[0-9]+\]`)
	wsRunRe     = regexp.MustCompile(ws + `+`)
)

func isWS(r rune) bool {
	switch r {
	case 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF:
		return true
	}
	return r >= 0x2000 && r <= 0x200A
}

func trim(s string) string { return strings.TrimFunc(s, isWS) }

func words(s string) string {
	s = camelRe.ReplaceAllString(s, "${1} ${2}")
	s = sepRe.ReplaceAllString(s, " ")
	var out []string
	for _, w := range strings.FieldsFunc(trim(s), isWS) {
		if strings.ToLower(w) == "mcp" {
			out = append(out, "MCP")
			continue
		}
		out = append(out, strings.ToUpper(w[:1])+strings.ToLower(w[1:]))
	}
	return strings.Join(out, " ")
}

func humanize(id string) string {
	if !identRe.MatchString(id) {
		return id
	}
	var parts []string
	for _, p := range strings.Split(id, "__") {
		if p != "" {
			parts = append(parts, p)
		}
	}
	if len(parts) > 0 && strings.ToLower(parts[0]) == "mcp" {
		parts = parts[1:]
	}
	if len(parts) >= 2 {
		head := words(parts[0])
		var tail []string
		for _, p := range parts[1:] {
			if w := words(p); w != "" {
				tail = append(tail, w)
			}
		}
		t := strings.Join(tail, " ")
		switch {
		case head != "" && t != "":
			return head + " · " + t
		case head != "":
			return head
		case t != "":
			return t
		}
		return id
	}
	one := id
	if len(parts) == 1 {
		one = parts[0]
	}
	if w := words(one); w != "" {
		return w
	}
	return id
}

func patchPaths(s string) []string {
	out := []string{}
	for _, m := range patchRe.FindAllStringSubmatch(s, -1) {
		if p := trim(m[1]); p != "" {
			out = append(out, p)
		}
	}
	return out
}

func resultText(s string) string {
	if loc := bannerRe.FindStringIndex(s); loc != nil {
		s = s[:loc[0]] + s[loc[1]:]
	}
	s = spanRe.ReplaceAllString(s, "")
	s = puaRe.ReplaceAllString(s, "")
	return wordlimRe.ReplaceAllString(s, "")
}

func firstLine(s string) string {
	for _, l := range strings.Split(s, "\n") {
		if t := trim(l); t != "" {
			u := utf16.Encode([]rune(t))
			if len(u) <= 200 {
				return t
			}
			return string(utf16.Decode(u[:200])) + "…"
		}
	}
	return ""
}

type source struct {
	Title   string `json:"title"`
	URL     string `json:"url"`
	Snippet string `json:"snippet"`
}

func sources(s string) []source {
	out := []source{}
	text := resultText(s)
	if trim(text) == "" {
		return out
	}
	seen := map[string]bool{}
	for _, block := range splitRe.Split(text, -1) {
		lines := strings.Split(block, "\n")
		at := -1
		for i, l := range lines {
			if trim(l) != "" {
				at = i
				break
			}
		}
		if at < 0 {
			continue
		}
		m := titleRe.FindStringSubmatch(trim(lines[at]))
		if m == nil || seen[m[2]] {
			continue
		}
		seen[m[2]] = true
		snippet := trim(strings.Join(lines[at+1:], "\n"))
		if loc := fieldsRe.FindStringIndex(snippet); loc != nil {
			snippet = snippet[loc[1]:]
		}
		out = append(out, source{trim(m[1]), m[2], firstLine(snippet)})
	}
	return out
}

func unwrap(s string) string {
	for strings.Contains(s, "pasted_content") {
		next := pastedRe.ReplaceAllString(s, "${1}")
		next = pastedEscRe.ReplaceAllString(next, "<${1}")
		if next == s {
			break
		}
		s = next
	}
	return s
}

func normalize(s string) string {
	s = unwrap(s)
	s = imageRe.ReplaceAllString(s, "")
	s = strings.NewReplacer("\u2018", "'", "\u2019", "'", "\u201A", "'", "\u201B", "'",
		"\u201C", `"`, "\u201D", `"`, "\u201E", `"`, "\u201F", `"`,
		"\u2013", "-", "\u2014", "-", "\u2026", "...").Replace(s)
	return trim(wsRunRe.ReplaceAllString(s, " "))
}

func main() {
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<26)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for in.Scan() {
		fn, h, _ := strings.Cut(in.Text(), " ")
		b, _ := hex.DecodeString(h)
		s := string(b)
		var res string
		switch fn {
		case "humanize":
			res = humanize(s)
		case "patch":
			j, _ := json.Marshal(patchPaths(s))
			res = string(j)
		case "result":
			res = resultText(s)
		case "sources":
			j, _ := json.Marshal(sources(s))
			res = string(j)
		case "unwrap":
			res = unwrap(s)
		case "normalize":
			res = normalize(s)
		}
		fmt.Fprintln(out, hex.EncodeToString([]byte(res)))
	}
}
