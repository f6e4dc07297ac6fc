// An answer's Markdown, rendered by Streamdown at its defaults (GFM, KaTeX, Shiki, Mermaid).
// Unterminated Markdown is completed only while the answer streams: a finished answer shows
// its text as written (an unclosed "[" would otherwise become a blocked link). A link never
// navigates the view: a click opens web and mail addresses in the system browser and does
// nothing else. KaTeX loads with the first answer that may hold maths; such an answer renders
// again once it has.
//
// The answer is split into Markdown blocks, each rendered on its own and again only when its
// text changes, within the render that brings the text. (Streamdown's streaming mode does the
// same in a transition, which every streamed chunk interrupts: in the window the text waited
// hundreds of milliseconds behind the stream.)
import 'katex/dist/katex.min.css';

import { memo, useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import remend from 'remend';
import { parseMarkdownIntoBlocks, Streamdown } from 'streamdown';

import { guardLinkClick } from '@/lib/linkClicks';

import { isKatexLoaded, loadKatex, mayHoldMaths, onKatexLoaded } from './katexOnDemand';
import { kRehypePlugins } from './markdownPlugins';
import { nameTitledButtons } from './nameTitledButtons';
import { plainParagraph } from './plainParagraph';

interface ResponseProps {
  children: string;
  streaming?: boolean;
}

export const Response = memo(
  function Response({ children, streaming = false }: ResponseProps) {
    const maths = mayHoldMaths(children);
    const katexLoaded = useSyncExternalStore(onKatexLoaded, isKatexLoaded);
    const box = useRef<HTMLDivElement>(null);
    const blocks = useMemo(() => parseMarkdownIntoBlocks(children), [children]);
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
        <div key={maths && katexLoaded ? 'maths' : 'text'} className="space-y-4 whitespace-normal">
          {blocks.map((block, index) => (
            <AnswerBlock key={index} text={block} streaming={streaming} />
          ))}
        </div>
      </div>
    );
  },
  (previous, next) => previous.children === next.children && previous.streaming === next.streaming,
);

const kShikiThemes: ['github-light', 'github-dark'] = ['github-light', 'github-dark'];

// A plain paragraph is written as Streamdown writes it, without its pipeline: the first words of
// a streamed answer show in the render that brings them instead of after a full Markdown pass.
const AnswerBlock = memo(function AnswerBlock({ text, streaming }: { text: string; streaming: boolean }) {
  const markdown = streaming ? remend(text.trim()) : text;
  const plain = plainParagraph(markdown);
  if (plain !== null) {
    return (
      <div className="space-y-4 whitespace-normal">
        <p>{plain}</p>
      </div>
    );
  }
  return (
    <Streamdown mode="static" shikiTheme={kShikiThemes} rehypePlugins={kRehypePlugins}>
      {markdown}
    </Streamdown>
  );
});
