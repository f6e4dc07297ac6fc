import { fireEvent, render, renderHook, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { ContextUsageMeter } from '@/components/chat/ContextUsageMeter';
import { useContextUsage } from '@/hooks/useContextUsage';
import type { ChatMessage } from '@/lib/chatMessage';
import type { ModelCatalogueEntry } from '@/lib/models/ModelCatalogue';
import { defaultLocalConfig } from '@/stores/defaultLocalConfig';
import { useModelStore } from '@/stores/useModelStore';

import { contextUsage, contextWindowSize, conversationTokens, formatTokenCount, usageState } from './contextUsage';

const message = (content: string, parts: ChatMessage['parts'] = []): ChatMessage => ({
  id: 'm',
  role: 'user',
  content,
  parts,
  createdAt: new Date(0),
});

describe('context usage', () => {
  it.each([
    { tokens: 800, max: 1000, shown: '80%', state: 'Good' },
    { tokens: 804, max: 1000, shown: '80%', state: 'Getting full' },
    { tokens: 900, max: 1000, shown: '90%', state: 'Getting full' },
    { tokens: 901, max: 1000, shown: '90%', state: 'Almost full' },
    { tokens: 1000, max: 1000, shown: '100%', state: 'Almost full', left: '0' },
    { tokens: 1001, max: 1000, shown: '100%', state: 'Memory full', left: '0' },
    { tokens: 50, max: 8192, shown: '1%', state: 'Good', left: '8.1K' },
  ])('$tokens of $max reads $shown, $state', ({ tokens, max, shown, state, left }) => {
    const usage = contextUsage(tokens, max, true);
    expect(usageState(usage).label).toBe(state);
    render(<ContextUsageMeter {...usage} />);
    const meter = screen.getByTestId('context-meter');
    expect(meter.textContent).toBe(shown);
    expect(meter.getAttribute('data-state')).toBe(state);
    fireEvent.pointerEnter(meter);
    const card = screen.getByTestId('context-card');
    expect(card.textContent).toContain(`${state}Context Usage`);
    expect(card.textContent).toContain(`Used${shown}`);
    expect(card.textContent).toContain(usageState(usage).description);
    if (left) expect(card.textContent).toContain(`Space left${left}`);
    fireEvent.pointerLeave(meter);
    expect(screen.queryByTestId('context-card')).toBeNull();
  });

  it.each([
    [1_234_567, '1.2M'],
    [8_142, '8.1K'],
    [1_000, '1.0K'],
    [999, '999'],
  ])('formats %i as %s', (count, text) => expect(formatTokenCount(count)).toBe(text));

  const projector = {
    downloadUrl: 'https://hub.example/o/r/resolve/main/Gemma-3-4B-Q4_K_M.gguf?download=true',
    mmprojUrl: 'x',
  };
  const textOnly = { downloadUrl: 'https://hub.example/o/r/resolve/main/Plain-7B-Q4_K_M.gguf' };
  const catalogue = [projector, textOnly] as ModelCatalogueEntry[];
  it.each([
    { file: 'Qwen3-VL-4B-Instruct-Q4_K_M.gguf', size: 32768 },
    { file: 'my-vision-model.gguf', size: 32768 },
    { file: 'GLM-4.6V-Flash-Q4.gguf', size: 32768 },
    { file: 'supervision-7b.gguf', size: 65536 },
    { file: 'model-4x6v.gguf', size: 65536 },
    { file: 'gemma-3-4b-q4_k_m.gguf', size: 32768 },
    { file: 'Plain-7B-Q4_K_M.gguf', size: 65536 },
    { file: '', size: 65536, noPath: true },
  ])('gives $file a window of $size', ({ file, size, noPath }) => {
    expect(contextWindowSize(65536, undefined, noPath ? null : `/models/${file}`, catalogue)).toBe(size);
  });

  it('counts 4 per message plus its text, and its parts only without a text', () => {
    expect(conversationTokens([message('', [{ type: 'text', text: 'ignored words' }])])).toBe(4);
    expect(conversationTokens([message('1234567')])).toBe(6);
    const partsOnly = { ...message(''), content: undefined } as unknown as ChatMessage;
    partsOnly.parts = [{ type: 'text', text: '1234567' }, { type: 'file' }];
    expect(conversationTokens([partsOnly])).toBe(4 + 2 + 85);
  });

  it('recounts the typed text against the store window', () => {
    useModelStore.setState({ localConfig: { ...defaultLocalConfig, numCtx: 2048 }, llamaCppModelPath: '/m/tiny.gguf' });
    const messages = [message('x'.repeat(700))];
    const { result, rerender } = renderHook(({ input }) => useContextUsage(input, messages, true), {
      initialProps: { input: '' },
    });
    expect(result.current).toMatchObject({ tokenCount: 4 + 200 + 50, maxTokens: 2048, isLoaded: true });
    rerender({ input: 'y'.repeat(7000) });
    expect(result.current).toMatchObject({ tokenCount: 2254, isOverLimit: true, remaining: 0, percentage: 100 });
  });

  it.each([
    { server: null, max: 2048 },
    { server: 1024, max: 1024 },
    { server: 4096, max: 2048 },
  ])('never takes a window above the running server context $server', ({ server, max }) => {
    useModelStore.setState({ localConfig: { ...defaultLocalConfig, numCtx: 2048 }, llamaCppModelPath: '/m/tiny.gguf' });
    const { result } = renderHook(() => useContextUsage('', [], true, server));
    expect(result.current.maxTokens).toBe(max);
  });
});
