// An answer's Markdown, rendered by Streamdown at its defaults (GFM, KaTeX, Shiki, Mermaid).
// Unterminated Markdown is completed only while the answer streams: a finished answer shows
// its text as written (an unclosed "[" would otherwise become a blocked link). A link never
// navigates the view: a click opens web and mail addresses in the system browser and does
// nothing else. KaTeX loads with the first answer that may hold maths; such an answer renders
// again once it has.
import 'katex/dist/katex.min.css';

import { memo, useEffect, useRef, useSyncExternalStore } from 'react';
import { Streamdown } from 'streamdown';

import { guardLinkClick } from '@/lib/linkClicks';

import { isKatexLoaded, loadKatex, mayHoldMaths, onKatexLoaded } from './katexOnDemand';
import { kRehypePlugins } from './markdownPlugins';
import { nameTitledButtons } from './nameTitledButtons';

interface ResponseProps {
  children: string;
  streaming?: boolean;
}

export const Response = memo(
  function Response({ children, streaming = false }: ResponseProps) {
    const maths = mayHoldMaths(children);
    const katexLoaded = useSyncExternalStore(onKatexLoaded, isKatexLoaded);
    const box = useRef<HTMLDivElement>(null);
    useEffect(() => (box.current ? nameTitledButtons(box.current) : undefined), []);
    useEffect(() => {
      if (maths && !katexLoaded) void loadKatex();
    }, [maths, katexLoaded]);
    return (
      <div
        ref={box}
        data-testid="response"
        onClickCapture={guardLinkClick}
        onAuxClickCapture={guardLinkClick}
        className="size-full break-words [&_pre]:overflow-x-auto [&>*:first-child]:mt-0 [&>*:last-child]:mb-0"
      >
        <Streamdown
          key={maths && katexLoaded ? 'maths' : 'text'}
          shikiTheme={['github-light', 'github-dark']}
          rehypePlugins={kRehypePlugins}
          parseIncompleteMarkdown={streaming}
        >
          {children}
        </Streamdown>
      </div>
    );
  },
  (previous, next) => previous.children === next.children && previous.streaming === next.streaming,
);
