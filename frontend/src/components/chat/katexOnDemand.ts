// KaTeX on demand. The build resolves the answer renderer's "rehype-katex" to this module, so
// the chat page's first screen does not carry KaTeX (a third of its code): until the real
// plugin is loaded the formulas stay as their text, and an answer that may hold maths asks for
// it and renders again once it is there.
import type { Root } from 'hast';
import type { Options } from 'rehype-katex';
import type { VFile } from 'vfile';

type Transform = (tree: Root, file: VFile) => void;
type Attacher = (options?: Readonly<Options> | null) => Transform;

let real: Attacher | undefined;
let loading: Promise<void> | undefined;
const listeners = new Set<() => void>();

/** Whether KaTeX is loaded, so formulas are typeset. */
export function isKatexLoaded(): boolean {
  return real !== undefined;
}

/** Loads KaTeX once; resolves when formulas can be typeset. */
export function loadKatex(): Promise<void> {
  loading ??= import('rehype-katex').then(
    ({ default: plugin }) => {
      real = plugin as Attacher;
      for (const listener of [...listeners]) listener();
    },
    (error: unknown) => {
      loading = undefined; // the next answer with maths tries again
      console.error('KaTeX could not be loaded:', error);
    },
  );
  return loading;
}

/** Calls `listener` once KaTeX has loaded; returns the unsubscribe. */
export function onKatexLoaded(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** A cheap superset of the answers with a formula: `$$` maths or a math code block. */
export function mayHoldMaths(markdown: string): boolean {
  return markdown.includes('$$') || markdown.includes('math');
}

export default function rehypeKatexOnDemand(options?: Readonly<Options> | null): Transform {
  return (tree, file) => {
    if (real) real(options)(tree, file);
  };
}
