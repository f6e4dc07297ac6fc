// Hands the program's deep links to the import dialog: the links it was opened with and every
// later one (a second launch, a link opened elsewhere). Rejected links are dropped silently.
import { useEffect } from 'react';

import { type UnlistenFn, isInShell, listen } from '@/lib/bridge';
import { parseDeepLink } from '@/lib/deepLinks/parseDeepLink';
import { deepLinkGetCurrent, kDeepLinkEvent } from '@/lib/pageServices';
import { useImportStore } from '@/stores/useImportStore';

export function useDeepLinks(enabled = true): void {
  useEffect(() => {
    if (!enabled || !isInShell()) return undefined;
    let ended = false;
    let unlisten: UnlistenFn | undefined;

    // Each accepted link replaces the request before it, so the dialog shows the last one.
    const handle = (urls: unknown) => {
      if (ended || !Array.isArray(urls)) return;
      for (const url of urls) {
        if (typeof url !== 'string') continue;
        const result = parseDeepLink(url);
        if (result.type === 'models.hf.llm') useImportStore.getState().openHfImport(result.modelId, result.rawUrl);
      }
    };

    // The event first: the shell sends every link after the launch ones as an event, so once
    // the subscription stands no link can fall between the two.
    void listen<unknown>(kDeepLinkEvent, ({ payload }) => handle(payload))
      .then(
        (fn) => {
          if (ended) fn();
          else unlisten = fn;
        },
        (error: unknown) => console.error('[DeepLinks] onOpenUrl init failed', error),
      )
      .then(async () => {
        if (ended) return;
        try {
          const urls = await deepLinkGetCurrent();
          if (urls.length > 0) handle(urls);
        } catch (error) {
          console.error('[DeepLinks] getCurrent failed', error);
        }
      });

    return () => {
      ended = true;
      unlisten?.();
    };
  }, [enabled]);
}
