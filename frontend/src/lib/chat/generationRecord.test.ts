import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ChatMessage } from '@/lib/chatMessage';

import { GenerationRecord, kConnectionLostSuffix, kCrashGraceMs, kCrashSuffix } from './generationRecord';

function record(text = 'partial') {
  const saved: ChatMessage[] = [];
  const controller = new AbortController();
  const generation = new GenerationRecord(
    'chat',
    controller,
    () => text,
    async (m) => void saved.push(m),
  );
  return { generation, controller, saved };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('GenerationRecord', () => {
  it('saves once with the crash marker when the crash event comes first', async () => {
    const { generation, controller, saved } = record();
    await generation.crashed();
    expect(controller.signal.aborted).toBe(true);
    expect(generation.abortCause(controller.signal)).toBe('crashed');
    expect(await generation.failed()).toBe('crashed');
    await generation.crashed();
    await generation.savePartial();
    expect(saved.map((m) => m.content)).toEqual([`partial\n\n${kCrashSuffix}`]);
  });

  it('saves once with the crash marker when the connection drops first', async () => {
    const { generation, saved } = record();
    const outcome = generation.failed();
    await vi.advanceTimersByTimeAsync(kCrashGraceMs - 1);
    expect(saved).toHaveLength(0);
    await generation.crashed();
    expect(await outcome).toBe('crashed');
    await vi.advanceTimersByTimeAsync(kCrashGraceMs);
    expect(saved.map((m) => m.content)).toEqual([`partial\n\n${kCrashSuffix}`]);
  });

  it("reports a crash seen after the dropped connection only once the crash's save is done", async () => {
    const done: string[] = [];
    let finishSave = () => {};
    const generation = new GenerationRecord(
      'chat',
      new AbortController(),
      () => 'partial',
      () => new Promise<void>((resolve) => (finishSave = resolve)).then(() => void done.push('saved')),
    );
    const outcome = generation.failed().then((cause) => void done.push(cause));
    void generation.crashed();
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toEqual([]);
    finishSave();
    await outcome;
    expect(done).toEqual(['saved', 'crashed']);
  });

  it('saves with the lost-connection marker when no crash event follows', async () => {
    const { generation, saved } = record();
    const outcome = generation.failed();
    await vi.advanceTimersByTimeAsync(kCrashGraceMs);
    expect(await outcome).toBe('connection-lost');
    await generation.crashed();
    expect(saved.map((m) => m.content)).toEqual([`partial\n\n${kConnectionLostSuffix}`]);
  });

  it('saves nothing for a failure before any text', async () => {
    const { generation, saved } = record('');
    expect(await generation.failed()).toBe('failed');
    await generation.crashed();
    expect(saved).toHaveLength(0);
  });

  it('does not save again after the normal end', async () => {
    const { generation, saved } = record();
    generation.markSaved();
    await generation.crashed();
    expect(await generation.failed()).toBe('failed');
    expect(saved).toHaveLength(0);
  });

  it.each([
    { name: 'stop', act: (g: GenerationRecord) => g.stop(), watchdog: false, cause: 'stopped' },
    {
      name: 'abort of all',
      act: (_g: GenerationRecord, c: AbortController) => c.abort(),
      watchdog: false,
      cause: 'aborted',
    },
    { name: 'watchdog', act: () => {}, watchdog: true, cause: 'timeout' },
    { name: 'nothing', act: () => {}, watchdog: false, cause: null },
  ])('reads the cause of $name from the signals', ({ act, watchdog, cause }) => {
    const { generation, controller } = record();
    const request = new AbortController();
    controller.signal.addEventListener('abort', () => request.abort());
    act(generation, controller);
    if (watchdog) request.abort(new Error('any text'));
    expect(generation.abortCause(request.signal)).toBe(cause);
  });
});
