// A block that Markdown renders as one paragraph holding its own text, as most streamed first
// words are: letters, digits, spaces and punctuation that marks nothing, on one line, with no
// list number or dash in front and no "www." that would become a link. Such a block needs no
// Markdown pipeline to show; anything else goes through it.
const kPlainLine = /^[\p{L}\p{M}\p{N} .,!?'"():;…‘’“”–—-]+$/u;
const kBlockStart = /^(?:\d+[.)]|-)/;

/** The paragraph's text, or null when the block needs the Markdown renderer. */
export function plainParagraph(block: string): string | null {
  const text = block.replace(/\n+$/, '');
  if (!kPlainLine.test(text) || text !== text.trim()) return null;
  if (kBlockStart.test(text) || /www\./i.test(text)) return null;
  return text;
}
