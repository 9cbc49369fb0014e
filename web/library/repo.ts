/// Reading a project's repos for the Library and Files mode: the line rules every code pane shares.

/** The text's lines: split on "\n", without the empty piece a final newline leaves. An empty text is one empty line. */
export function splitLines(text: string): string[] {
  const lines = text.split('\n');
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}
