import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('sonner', () => ({ toast: { error: vi.fn(), success: vi.fn(), warning: vi.fn() } }));

import { toast } from 'sonner';

// @ts-expect-error the fixture builders are plain JavaScript shared with the end-to-end tests
import { docx } from '../../../e2e/documents.mjs';
import type { OutgoingMessage } from '@/hooks/useLlamaServerChat';
import { base64Of } from '@/hooks/useImageAttachments';
import { kTruncationMarker } from '@/lib/context';
import { installFakeShell, NativeFailure } from '@/test/fakeShell';

import type { AttachedFile, AttachmentKind } from './attachedFile';
import { composeUserMessage, type ComposeInput } from './composeUserMessage';
import { processFile } from './processFile';

// The page's own Uint8Array (the encoder's comes from another realm under the test DOM).
const encode = (text: string) => Uint8Array.from(new TextEncoder().encode(text));

function attachment(name: string, kind: AttachmentKind, bytes: Uint8Array | null, type = 'text/plain'): AttachedFile {
  return { id: name, file: { name, bytes, type, size: bytes?.byteLength ?? 60 * 1024 * 1024 }, type: kind };
}

// One send through the real reader and encoder; answers the message handed to the engine.
async function compose(input: string, files: AttachedFile[], overrides: Partial<ComposeInput> = {}) {
  const sent: OutgoingMessage[] = [];
  let tray = files;
  const setInput = vi.fn();
  await composeUserMessage({
    input,
    attachedFiles: files,
    isProcessingFiles: false,
    chatId: 'chat-1',
    localConfig: { numCtx: 8192 },
    // The engine stores the message, then says so.
    sendMessage: async (message, options) => {
      sent.push(message);
      options?.onSaved?.();
    },
    saving: { current: false },
    setInput,
    setAttachedFiles: (update) => {
      tray = typeof update === 'function' ? update(tray) : update;
    },
    setIsProcessingFiles: vi.fn(),
    processFile,
    getBase64: base64Of,
    ...overrides,
  });
  await Promise.resolve();
  return { message: sent[0], tray, setInput };
}

const block = (name: string, text: string) => `\n\n<document name="${name}">\n${text}\n</document>`;

describe('composeUserMessage', () => {
  beforeEach(() => {
    vi.clearAllMocks();
    window.history.replaceState(null, '', '/chat/elsewhere');
  });

  it('writes a typed text and one text file as the seven-line message, and empties box and tray', async () => {
    const { message, tray, setInput } = await compose('Summarise', [attachment('a.txt', 'text', encode('hello'))]);
    expect(message!.content!.split('\n')).toEqual([
      'Summarise',
      '',
      'Here are the document contents:',
      '',
      '<document name="a.txt">',
      'hello',
      '</document>',
    ]);
    expect(message!.parts).toEqual([
      { type: 'text', text: 'Summarise' },
      { type: 'file', mediaType: 'text/plain', url: 'a.txt', filename: 'a.txt', fileType: 'text', size: 5 },
    ]);
    expect(setInput).toHaveBeenCalledWith('');
    expect(tray).toEqual([]);
    expect(window.location.pathname).toBe('/chat/chat-1');
  });

  it.each([
    {
      name: 'an image alone sends the stand-in text and the picture as a data URL',
      input: '',
      files: () => [attachment('cat.png', 'image', new Uint8Array([137, 80, 78, 71]), 'image/png')],
      content: '',
      parts: [
        { type: 'text', text: 'Analyze the attached documents' },
        { type: 'file', mediaType: 'image/png', url: 'data:image/png;base64,iVBORw==' },
      ],
    },
    {
      name: 'two documents without text follow the lead line, one line break apart',
      input: '  ',
      files: () => [attachment('a.md', 'code', encode('# A')), attachment('b.csv', 'text', encode('x,y'))],
      content: `Analyze the following documents:${block('a.md', '# A')}\n${block('b.csv', 'x,y')}`,
    },
    {
      name: 'an empty text file has no content',
      input: 'Look',
      files: () => [attachment('empty.txt', 'text', new Uint8Array())],
      content: `Look\n\nHere are the document contents:${block('empty.txt', '[Could not extract content]')}`,
    },
    {
      name: 'an old Word file has no reader',
      input: 'Read',
      files: () => [attachment('quarterly-report-final-v02.doc', 'text', encode('\xd0\xcf\x11\xe0 binary'))],
      content: `Read\n\nHere are the document contents:${block('quarterly-report-final-v02.doc', '[Could not extract content]')}`,
      failed: 'Failed to process quarterly-report-final-v02.doc',
    },
    {
      name: 'a file over the upload limit was never read',
      input: 'Read',
      files: () => [attachment('quarterly-budget-forecast1.xlsx', 'excel', null)],
      content: `Read\n\nHere are the document contents:${block('quarterly-budget-forecast1.xlsx', '[Could not extract content]')}`,
      failed: 'Failed to process quarterly-budget-forecast1....',
    },
  ])('$name', async ({ input, files, content, parts, failed }) => {
    const { message } = await compose(input, files());
    expect(message!.content).toBe(content);
    if (parts) expect(message!.parts).toEqual(parts);
    if (failed) expect(toast.error).toHaveBeenCalledWith(failed);
    else expect(toast.error).not.toHaveBeenCalled();
  });

  it('reads a Word file as its plain text', async () => {
    const bytes = new Uint8Array(await docx(['First paragraph', 'Second one']));
    const { message } = await compose('', [attachment('notes.docx', 'text', bytes)]);
    expect(message!.content).toBe(
      `Analyze the following documents:${block('notes.docx', 'First paragraph\n\nSecond one\n\n')}`,
    );
  });

  it('reads a PDF through a temporary upload that is always cleaned up', async () => {
    const shell = installFakeShell({
      save_temp_file: () => '/tmp/u_scan.pdf',
      extract_pdf_text: () => ({ success: true, text: 'page text', page_count: 1 }),
      cleanup_temp_file: () => null,
    });
    const { message } = await compose('', [attachment('scan.pdf', 'pdf', encode('%PDF'), 'application/pdf')]);
    expect(message!.content).toBe(`Analyze the following documents:${block('scan.pdf', 'page text')}`);
    expect(toast.success).toHaveBeenCalledWith('PDF ready: scan.pdf');
    const upload = shell.callsOf('save_temp_file')[0]!.args;
    expect(upload.fileName).toBe('scan.pdf');
    expect([...(upload.fileData as Uint8Array)]).toEqual([...encode('%PDF')]);
    expect(shell.callsOf('cleanup_temp_file')).toEqual([
      { command: 'cleanup_temp_file', args: { filePath: '/tmp/u_scan.pdf' } },
    ]);

    // A refusal of the extraction (the rate limit) still sends the message, and still cleans up.
    installFakeShell({
      save_temp_file: () => '/tmp/u_eleven.pdf',
      extract_pdf_text: () =>
        new NativeFailure({ category: 'ratelimit', message: 'Rate limit exceeded', recoverable: true }),
      cleanup_temp_file: () => null,
    });
    const refused = await compose('', [attachment('eleven.pdf', 'pdf', encode('%PDF'), 'application/pdf')]);
    expect(refused.message!.content).toContain(block('eleven.pdf', '[Could not extract content]'));
    expect(toast.error).toHaveBeenCalledWith('Failed to process eleven.pdf');
  });

  it('cuts each document against the smaller of the context and the vision cap', async () => {
    const long = 'x'.repeat(200_000);
    const { message } = await compose('', [attachment('big.txt', 'text', encode(long))], {
      localConfig: { numCtx: 65536 },
    });
    // 32768 tokens leave 28172 for the text: 112688 characters with the marker.
    const text = message!.content!.split('\n\n<document name="big.txt">\n')[1]!.replace(/\n<\/document>$/, '');
    expect(text.length).toBe(112_688);
    expect(text).toContain(kTruncationMarker);
  });

  it('leaves the text and the tray in place with the engine failure toast when the send is refused', async () => {
    const saving = { current: false };
    const files = [attachment('a.txt', 'text', encode('hello'))];
    const { setInput, tray } = await compose('my question', files, {
      saving,
      sendMessage: () => Promise.reject(new Error('llama-server is not running')),
    });
    await Promise.resolve();
    expect(setInput).not.toHaveBeenCalled();
    expect(tray).toHaveLength(1);
    expect(saving.current).toBe(false);
    expect(toast.error).toHaveBeenCalledWith('Generation failed', {
      description: 'llama-server is not running',
      duration: 5000,
    });
  });

  it('empties the box and the tray only once the message is stored, and sends nothing more meanwhile', async () => {
    let stored = () => {};
    const saving = { current: false };
    const sendMessage = vi.fn((_message: OutgoingMessage, options?: { onSaved?: () => void }) => {
      stored = () => options?.onSaved?.();
      return new Promise<void>(() => {});
    });
    const first = await compose('first', [attachment('a.txt', 'text', encode('hello'))], { saving, sendMessage });
    expect(first.setInput).not.toHaveBeenCalled();
    expect(saving.current).toBe(true);
    await compose('first', [], { saving, sendMessage });
    expect(sendMessage).toHaveBeenCalledTimes(1);

    stored();
    expect(first.setInput).toHaveBeenCalledWith('');
    // Until the bar renders the emptied box, a key still sees the sent text.
    expect(saving.current).toBe(true);
    await compose('first', [], { saving, sendMessage });
    expect(sendMessage).toHaveBeenCalledTimes(1);
  });

  it('waits for files still being read and does nothing without text or files', async () => {
    const busy = { ...attachment('a.txt', 'text', encode('a')), isProcessing: true };
    expect((await compose('go', [busy])).message).toBeUndefined();
    expect(toast.warning).toHaveBeenCalledWith('Please wait for files to finish processing');
    expect((await compose(' \n', [])).message).toBeUndefined();
  });
});
