// An answer's Markdown, rendered by Streamdown at its defaults (GFM, KaTeX, Shiki, Mermaid,
// completion of unterminated Markdown while streaming). A link never navigates the view: a
// click opens web and mail addresses in the system browser and does nothing else.
import 'katex/dist/katex.min.css';

import { memo, type MouseEvent } from 'react';
import { Streamdown } from 'streamdown';

import { openerOpenUrl } from '@/lib/pageServices';

import { kRehypePlugins } from './markdownPlugins';

const kExternalSchemes = ['http:', 'https:', 'mailto:'];

export function externalUrl(href: string | null): string | null {
  if (!href) return null;
  try {
    const url = new URL(href);
    return kExternalSchemes.includes(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

export function guardLinkClick(event: MouseEvent<HTMLElement>): void {
  const anchor = (event.target as Element | null)?.closest?.('a');
  if (!anchor) return;
  event.preventDefault();
  const url = externalUrl(anchor.getAttribute('href'));
  if (url) void openerOpenUrl(url).catch((error: unknown) => console.error('Failed to open link:', error));
}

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
