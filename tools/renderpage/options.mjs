// KaTeX options shared by the page and the reference checks in node: no
// trusted commands (\href, \url, \includegraphics, \html…), bounded sizes
// and macro expansion, errors drawn inline instead of thrown.
export function katexOptions(display) {
  return {
    displayMode: !!display,
    throwOnError: false,
    trust: false,
    strict: 'ignore',
    maxSize: 500,
    maxExpand: 1000,
  };
}
