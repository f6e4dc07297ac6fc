// An answer's Markdown, rendered by Streamdown at its defaults (GFM, KaTeX, Shiki, Mermaid,
// completion of unterminated Markdown while streaming). A link never navigates the view: a
// click opens web and mail addresses in the system browser and does nothing else.
import 'katex/dist/katex.min.css';

import { memo } from 'react';
import { Streamdown } from 'streamdown';

import { guardLinkClick } from '@/lib/linkClicks';

import { kRehypePlugins } from './markdownPlugins';

interface ResponseProps {
  children: string;
}

export const Response = memo(
  function Response({ children }: ResponseProps) {
    return (
      <div
        data-testid="response"
        onClickCapture={guardLinkClick}
        onAuxClickCapture={guardLinkClick}
        className="size-full break-words [&_pre]:overflow-x-auto [&>*:first-child]:mt-0 [&>*:last-child]:mb-0"
      >
        <Streamdown shikiTheme={['github-light', 'github-dark']} rehypePlugins={kRehypePlugins}>{children}</Streamdown>
      </div>
    );
  },
  (previous, next) => previous.children === next.children,
);
