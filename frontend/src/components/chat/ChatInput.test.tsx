import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('sonner', () => ({
  toast: Object.assign(vi.fn(), { error: vi.fn(), info: vi.fn(), success: vi.fn(), warning: vi.fn() }),
}));
vi.mock('@/services/ModelDownloadService', () => ({
  ModelDownloadService: { listDownloadedModels: vi.fn(async () => []) },
}));

import { toast } from 'sonner';

import type { ChatStatus, OutgoingMessage, SendOptions } from '@/hooks/useLlamaServerChat';
import { installFakeShell } from '@/test/fakeShell';

import { ChatInput } from './ChatInput';

function renderInput(
  sendMessage: (message: OutgoingMessage, options?: SendOptions) => Promise<void>,
  status: ChatStatus = 'ready',
  initial = 'my question',
) {
  let value = initial;
  const setInput = vi.fn((text: string) => {
    value = text;
    view.rerender(ui());
  });
  const ui = () => (
    <MemoryRouter>
      <ChatInput
        chatId="c"
        input={value}
        setInput={setInput}
        status={status}
        stop={vi.fn()}
        sendMessage={sendMessage}
        messages={[]}
      />
    </MemoryRouter>
  );
  const view = render(ui());
  return { box: () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement, setInput };
}

describe('ChatInput', () => {
  beforeEach(() => vi.clearAllMocks());

  it('keeps the text with the engine failure toast when the send is refused', async () => {
    const { box } = renderInput(() => Promise.reject(new Error('llama-server is not running')));
    await act(async () => {
      fireEvent.keyDown(box(), { key: 'Enter' });
    });
    expect(box().value).toBe('my question');
    expect(toast.error).toHaveBeenCalledWith(
      'Generation failed',
      expect.objectContaining({ description: 'llama-server is not running' }),
    );
  });

  it('attaches picked images as tiles, and a document over the upload limit by its size only', async () => {
    installFakeShell({
      'dialog.open': ({ options }) =>
        (options as { filters: { name: string }[] }).filters[0]!.name === 'Images'
          ? ['/p/a.png', '/p/b.jpg']
          : ['/p/huge.pdf'],
      'fs.read_file': ({ path, maxBytes }) =>
        path === '/p/huge.pdf' ? { size: Number(maxBytes) + 1 } : Uint8Array.from([1, 2, 3]),
    });
    const sent: OutgoingMessage[] = [];
    renderInput(
      async (message, options) => {
        sent.push(message);
        options?.onSaved?.();
      },
      'ready',
      '',
    );
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Attach images' }));
    });
    expect(toast.success).toHaveBeenCalledWith('2 images attached');
    expect(screen.getAllByTestId('attachment-tile')).toHaveLength(2);
    expect(screen.queryByText('Suggested prompts to get started')).toBeNull();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Attach documents' }));
    });
    expect(toast.success).toHaveBeenCalledWith('Document attached');

    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Remove b.jpg' }));
    });
    await act(async () => {
      fireEvent.keyDown(screen.getByRole('textbox', { name: 'Message' }), { key: 'Enter' });
    });
    await waitFor(() => expect(sent).toHaveLength(1));
    expect(toast.error).toHaveBeenCalledWith('Failed to process huge.pdf');
    expect(sent[0]!.content).toBe(
      'Analyze the following documents:\n\n<document name="huge.pdf">\n[Could not extract content]\n</document>',
    );
    expect(sent[0]!.parts!.map((part) => part.url?.slice(0, 22) ?? part.text)).toEqual([
      'Analyze the attached documents',
      'huge.pdf',
      'data:image/png;base64,',
    ]);
    expect(screen.queryAllByTestId('attachment-tile')).toHaveLength(0);
  });

  it('adds none of a batch of images when one is over the upload limit', async () => {
    installFakeShell({
      'dialog.open': () => ['/p/a.png', '/p/huge.png'],
      'fs.read_file': ({ path }) => (path === '/p/huge.png' ? { size: 60 * 1024 * 1024 } : Uint8Array.from([1])),
    });
    renderInput(vi.fn(), 'ready', '');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Attach images' }));
    });
    expect(toast.error).toHaveBeenCalledWith('Failed to select images');
    expect(screen.queryAllByTestId('attachment-tile')).toHaveLength(0);
  });

  it('inserts nothing for a paste that holds a file', () => {
    const { box } = renderInput(vi.fn(), 'ready', 'kept');
    const file = new File(['x'], 'x.png', { type: 'image/png' });
    const pasted = fireEvent.paste(box(), {
      clipboardData: { files: [file], items: [{ kind: 'file' }], getData: () => 'text' },
    });
    expect(pasted).toBe(false);
    expect(box().value).toBe('kept');
  });

  it.each([
    { name: 'a sent text is cleared', status: 'ready' as const, text: 'hi', shift: false, sent: 1, left: '' },
    { name: 'blank text sends nothing', status: 'ready' as const, text: '  ', shift: false, sent: 0, left: '  ' },
    { name: 'Shift+Enter does not send', status: 'ready' as const, text: 'hi', shift: true, sent: 0, left: 'hi' },
    { name: 'no send while streaming', status: 'streaming' as const, text: 'hi', shift: false, sent: 0, left: 'hi' },
  ])('$name', async ({ status, text, shift, sent, left }) => {
    // The engine stores a send, then says so.
    const send = vi.fn(async (_message: OutgoingMessage, options?: SendOptions) => options?.onSaved?.());
    const { box } = renderInput(send, status, text);
    await act(async () => {
      fireEvent.keyDown(box(), { key: 'Enter', shiftKey: shift });
    });
    expect(send).toHaveBeenCalledTimes(sent);
    expect(box().value).toBe(left);
  });
});
