// The answer renderer's HTML plugins: Streamdown's own, with KaTeX moved after the sanitiser.
// In Streamdown's order the sanitiser strips the classes and MathML of every typeset formula,
// leaving its text twice and unstyled. The sanitiser keeps the "language-math" class that
// remark-math marks formulas with, so KaTeX still finds them; it typesets without trust, so its
// output needs no sanitising.
import { type StreamdownProps, defaultRehypePlugins } from 'streamdown';

type RehypePlugins = NonNullable<StreamdownProps['rehypePlugins']>;

const { raw, sanitize, harden, katex } = defaultRehypePlugins as Record<
  'raw' | 'sanitize' | 'harden' | 'katex',
  RehypePlugins[number]
>;

export const kRehypePlugins: RehypePlugins = [raw, sanitize, harden, katex];
