import { describe, expect, it } from 'vitest';

import { answerPathPrompt, askPathInPage, describeFilter, type PathPromptRequest, usePathPrompt } from './pathPrompt';

const request: PathPromptRequest = { kind: 'open', filters: [], multiple: false, directory: false };

describe('the path prompt', () => {
  it('stays open with the refusal until an answer is taken, and answers null when cancelled', async () => {
    const submitted: string[][] = [];
    const asked = askPathInPage(request, async (paths) => {
      submitted.push(paths);
      if (paths[0] !== '/ok.gguf') throw 'no such file: /nope.gguf';
      return '/ok.gguf';
    });
    await answerPathPrompt(['/nope.gguf']);
    expect(usePathPrompt.getState()).toMatchObject({ request, error: 'no such file: /nope.gguf', busy: false });
    await answerPathPrompt(['/ok.gguf']);
    await expect(asked).resolves.toBe('/ok.gguf');
    expect(usePathPrompt.getState()).toMatchObject({ request: null, error: null });
    expect(submitted).toEqual([['/nope.gguf'], ['/ok.gguf']]);

    const cancelled = askPathInPage(request, async () => 'never');
    await answerPathPrompt(null);
    await expect(cancelled).resolves.toBeNull();
  });

  it('cancels a prompt still open when another is asked', async () => {
    const first = askPathInPage(request, async () => 'first');
    const second = askPathInPage({ ...request, kind: 'save' }, async () => 'second');
    await expect(first).resolves.toBeNull();
    expect(usePathPrompt.getState().request?.kind).toBe('save');
    await answerPathPrompt(['/x']);
    await expect(second).resolves.toBe('second');
  });

  it.each([
    [{ name: 'GGUF Models', extensions: ['gguf'] }, 'GGUF Models (*.gguf)'],
    [{ name: 'Spreadsheets', extensions: ['xlsx', 'csv'] }, 'Spreadsheets (*.xlsx *.csv)'],
  ])('shows %j as %s', (filter, shown) => {
    expect(describeFilter(filter)).toBe(shown);
  });
});
