import { expect, it, vi } from 'vitest';

it('fetches the chat request code again after a failed fetch, and once after that', async () => {
  vi.doMock('@/lib/chat/answerStream', () => {
    throw new Error('chunk unreachable');
  });
  const { loadAnswerStream } = await import('./loadAnswerStream');
  await expect(loadAnswerStream()).rejects.toThrow();
  vi.doUnmock('@/lib/chat/answerStream');
  vi.resetModules();
  const loaded = loadAnswerStream();
  expect(loadAnswerStream()).toBe(loaded);
  await expect(loaded).resolves.toHaveProperty('streamAnswer');
});
