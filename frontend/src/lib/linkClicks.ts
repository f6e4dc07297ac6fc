// Links in rendered Markdown never navigate the view: a click opens web and mail addresses in
// the system browser through the shell's opener and does nothing else.
import type { MouseEvent } from 'react';

import { openerOpenUrl } from '@/lib/pageServices';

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

/** A capture-phase click handler for a container of rendered links. */
export function guardLinkClick(event: MouseEvent<HTMLElement>): void {
  const anchor = (event.target as Element | null)?.closest?.('a');
  if (!anchor) return;
  event.preventDefault();
  const url = externalUrl(anchor.getAttribute('href'));
  if (url) void openerOpenUrl(url).catch((error: unknown) => console.error('Failed to open link:', error));
}
