import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it, vi } from 'vitest';

vi.mock('sonner', () => ({ toast: Object.assign(vi.fn(), { error: vi.fn(), info: vi.fn(), success: vi.fn() }) }));
vi.mock('@/services/ModelDownloadService', () => ({
  ModelDownloadService: { listDownloadedModels: vi.fn(async () => []) },
}));

import { toast } from 'sonner';

import type { ChatStatus } from '@/hooks/useLlamaServerChat';

import { ChatInput } from './ChatInput';

function renderInput(sendMessage: () => Promise<void>, status: ChatStatus = 'ready', initial = 'my question') {
  let value = initial;
  const setInput = vi.fn((text: string) => {
    value = text;
    view.rerender(ui());
  });
  const ui = () => (
    <MemoryRouter>
      <ChatInput chatId="c" input={value} setInput={setInput} status={status} stop={vi.fn()} sendMessage={sendMessage} messages={[]} />
    </MemoryRouter>
  );
  const view = render(ui());
  return { box: () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement, setInput };
}

describe('ChatInput', () => {
  it('gives the text back with a toast when the send is refused', async () => {
    const { box } = renderInput(() => Promise.reject(new Error('llama-server is not running')));
    await act(async () => {
      fireEvent.keyDown(box(), { key: 'Enter' });
    });
    expect(box().value).toBe('my question');
    expect(toast.error).toHaveBeenCalledWith('AI engine is not running', expect.anything());
  });

  it.each([
    { name: 'a sent text is cleared', status: 'ready' as const, text: 'hi', shift: false, sent: 1, left: '' },
    { name: 'blank text sends nothing', status: 'ready' as const, text: '  ', shift: false, sent: 0, left: '  ' },
    { name: 'Shift+Enter does not send', status: 'ready' as const, text: 'hi', shift: true, sent: 0, left: 'hi' },
    { name: 'no send while streaming', status: 'streaming' as const, text: 'hi', shift: false, sent: 0, left: 'hi' },
  ])('$name', async ({ status, text, shift, sent, left }) => {
    const send = vi.fn(async () => {});
    const { box } = renderInput(send, status, text);
    await act(async () => {
      fireEvent.keyDown(box(), { key: 'Enter', shiftKey: shift });
    });
    expect(send).toHaveBeenCalledTimes(sent);
    expect(box().value).toBe(left);
  });
});
