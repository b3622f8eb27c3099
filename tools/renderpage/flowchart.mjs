// Flowchart links written against their nodes ("A-->B", "A--yes-->B").
//
// Mermaid ends a node id before a '-' followed by '-', '.' or '>' and
// before "==", so "A-->B" is two nodes and a link. The diagram package
// takes every '-' into the id and reads "A-->B" as one node "A--". Spacing
// each link, outside node labels, edge labels and strings, hands the
// package the statement as Mermaid reads it; labels, and every statement
// that is not a flowchart link, stay as written.

// A link with no text: --> ---> --- <--> ==> === -.-> -..-> -.-
const LINK = /<?(?:-{2,}>|-{3,}|={2,}>|={3,}|-\.+->|-\.+-)/y;
// The opening of a link with text ("-- yes -->", "== yes ==>", "-. yes .->").
const OPEN = /<?(--|==|-\.)/y;
// The end of a link with text, after its opening. A run of dots is tried
// from its first dot only, so a long run costs one pass.
const CLOSE = { '--': /-{2,}>|-{3,}/g, '==': /={2,}>|={3,}/g, '-.': /-?(?<!\.)\.+->?/g };

// Statements that hold no links: their text is not touched.
const KEYWORD = /^(?:classDef|class|style|linkStyle|click|subgraph|end|direction)(?:\s|$)/;

const CLOSER = { '[': ']', '(': ')', '{': '}' };

function at(re, s, i) {
  re.lastIndex = i;
  const m = re.exec(s);
  return m ? m[0] : null;
}

// The index just past a label opened at s[i] (one of [ ( { or the '>' of
// "A>text]"): nested openers of its own kind are counted, text in double
// quotes is passed over. Without its closer, the label runs to the end.
function labelEnd(s, i) {
  const open = s[i];
  const close = open === '>' ? ']' : CLOSER[open];
  let depth = 0;
  let quoted = false;
  for (let j = i; j < s.length; j++) {
    const c = s[j];
    if (c === '"') quoted = !quoted;
    else if (quoted) continue;
    else if (c === open && open !== '>') depth++;
    else if (c === close && (open === '>' || --depth === 0)) return j + 1;
  }
  return s.length;
}

// The index just past a run that opens at s[i] with `c` and ends at the
// next `c` (an edge label "|…|" or a string), else the end of the line.
function pairEnd(s, i, c) {
  const j = s.indexOf(c, i + 1);
  return j < 0 ? s.length : j + 1;
}

const isSpace = (c) => c === ' ' || c === '\t';

function spaceLine(line) {
  // The pieces written so far and the last character among them (reading
  // the end of a string built by appending flattens it each time).
  const out = [];
  let last = '';
  const put = (t) => {
    if (!t) return;
    out.push(t);
    last = t[t.length - 1];
  };
  let i = 0;
  // Per opening, the first index from which no end was found: an opening
  // after it has none either, so each line is searched once per kind.
  const endless = {};
  const gap = () => {
    if (last && !isSpace(last)) put(' ');
  };
  // After a link: its "|label|", if any, kept against it, then one space.
  const after = (j) => {
    let k = j;
    while (k < line.length && isSpace(line[k])) k++;
    if (line[k] === '|') {
      const e = pairEnd(line, k, '|');
      put(line.slice(k, e));
      k = e;
    }
    while (k < line.length && isSpace(line[k])) k++;
    if (k < line.length) put(' ');
    return k;
  };
  while (i < line.length) {
    const c = line[i];
    if (c === '[' || c === '(' || c === '{' || (c === '>' && i > 0 && /\w/.test(line[i - 1]))) {
      const e = labelEnd(line, i);
      put(line.slice(i, e));
      i = e;
      continue;
    }
    if (c === '"' || c === '|') {
      const e = pairEnd(line, i, c);
      put(line.slice(i, e));
      i = e;
      continue;
    }
    if (c === '-' || c === '=' || c === '<') {
      const link = at(LINK, line, i);
      if (link) {
        gap();
        put(link);
        i = after(i + link.length);
        continue;
      }
      const open = at(OPEN, line, i);
      const kind = open && open.replace('<', '');
      if (open && (endless[kind] === undefined || i + open.length < endless[kind])) {
        const re = CLOSE[kind];
        re.lastIndex = i + open.length;
        const m = re.exec(line);
        if (!m) endless[kind] = i + open.length;
        const text = m ? line.slice(i + open.length, m.index).trim() : '';
        if (m && text) {
          gap();
          put(`${open} ${text} ${m[0]}`);
          i = after(m.index + m[0].length);
          continue;
        }
      }
    }
    put(c);
    i++;
  }
  return out.join('');
}

// The source with the links of a flowchart spaced; any other diagram
// unchanged.
export function spaceLinks(source) {
  const lines = source.split('\n');
  const first = lines.findIndex((l) => l.trim() && !l.trim().startsWith('%%'));
  if (first < 0 || !/^\s*(?:graph|flowchart)\b/i.test(lines[first])) return source;
  return lines
    .map((l, n) => {
      const body = l.trim();
      if (n <= first || !body || body.startsWith('%%') || KEYWORD.test(body)) return l;
      return l.slice(0, l.length - l.trimStart().length) + spaceLine(body);
    })
    .join('\n');
}
