import { afterEach, describe, expect, it } from 'vitest';

import { NativeFailure, installFakeShell, leaveShell } from '@/test/fakeShell';

import { commandBindings } from './commandBindings';
import { ConversationService } from './ConversationService';
import { failureMessage } from './errors';

afterEach(leaveShell);

const appError = { category: 'model', message: 'llama-server is not running', recoverable: true };

describe('commandBindings', () => {
  it.each([
    { name: 'ok', answer: { isComplete: true }, expected: { status: 'ok', data: { isComplete: true } } },
    { name: 'null data', answer: null, expected: { status: 'ok', data: null } },
    { name: 'AppError', answer: new NativeFailure(appError), expected: { status: 'error', error: appError } },
    {
      name: 'refusal text',
      answer: new NativeFailure('command list_conversations missing required key includeArchived', 400),
      expected: { status: 'error', error: 'command list_conversations missing required key includeArchived' },
    },
  ])('answers a CommandResult without throwing ($name)', async ({ answer, expected }) => {
    installFakeShell({ llama_server_stop: () => answer });
    await expect(commandBindings.llamaServerStop()).resolves.toEqual(expected);
  });

  it('throws where the shell bridge is missing', async () => {
    leaveShell();
    await expect(commandBindings.llamaServerStatus()).rejects.toBeInstanceOf(Error);
  });

  it('sends positional arguments under their keys, leaving out undefined ones', async () => {
    const shell = installFakeShell({ list_conversations: () => [], llama_server_start: () => 18081 });
    await commandBindings.listConversations(true);
    await commandBindings.llamaServerStart('/m.gguf', null, 4096, 999, null, null, null);
    const [list, start] = shell.fetchMock.mock.calls.map(([, init]) => String(init?.body));
    expect(list).toBe('{"includeArchived":true}');
    expect(start).toBe(
      '{"modelPath":"/m.gguf","port":null,"ctxSize":4096,"nGpuLayers":999,"mmprojPath":null,"slotSavePath":null,"requiredRamMb":null}',
    );
  });
});

describe('ConversationService', () => {
  it('lists with includeArchived false and null limits, and answers [] when the store fails', async () => {
    const shell = installFakeShell({ list_conversations: () => new NativeFailure(appError) });
    await expect(ConversationService.listConversations()).resolves.toEqual([]);
    expect(shell.calls[0]?.args).toEqual({ includeArchived: false, limit: null, offset: null });
  });

  it('fails delete and export again with the native value itself', async () => {
    installFakeShell({
      delete_conversation: () => new NativeFailure(appError),
      export_conversation: () => new NativeFailure({ ...appError, message: 'Conversation not found' }),
    });
    await expect(ConversationService.deleteConversation('x')).rejects.toEqual(appError);
    await expect(ConversationService.exportConversation('x')).rejects.toMatchObject({
      message: 'Conversation not found',
    });
  });

  describe('downloadAsJson', () => {
    const cases = [
      { name: 'empty list', data: [], text: '[]' },
      { name: 'one record', data: [{ b: 1, a: 'x' }], text: '[\n  {\n    "b": 1,\n    "a": "x"\n  }\n]' },
      {
        name: 'parts stay a text',
        data: { parts: '[{"type":"text"}]' },
        text: '{\n  "parts": "[{\\"type\\":\\"text\\"}]"\n}',
      },
    ];
    it.each(cases)('writes 2-space JSON with no final line feed ($name)', async ({ data, text }) => {
      const shell = installFakeShell({ 'dialog.save': () => '/home/u/out.json', 'fs.write_text_file': () => null });
      await ConversationService.downloadAsJson(data, 'Trip-2025-03-07.json');
      expect(shell.callsOf('dialog.save')[0]?.args).toEqual({
        options: { defaultPath: 'Trip-2025-03-07.json', filters: [{ name: 'JSON', extensions: ['json'] }] },
      });
      expect(shell.callsOf('fs.write_text_file')[0]?.args).toEqual({ path: '/home/u/out.json', contents: text });
    });

    it('writes nothing and ends normally when the dialog is cancelled', async () => {
      const shell = installFakeShell({ 'dialog.save': () => null, 'fs.write_text_file': () => null });
      await expect(ConversationService.downloadAsJson({ a: 1 }, 'x.json')).resolves.toBeUndefined();
      expect(shell.callsOf('fs.write_text_file')).toEqual([]);
    });

    it('passes a failed write to the caller', async () => {
      installFakeShell({
        'dialog.save': () => '/ro/x.json',
        'fs.write_text_file': () => new NativeFailure('forbidden path: /ro/x.json'),
      });
      await expect(ConversationService.downloadAsJson([], 'x.json')).rejects.toBe('forbidden path: /ro/x.json');
    });
  });
});

describe('failureMessage', () => {
  it.each([
    { failure: appError, message: 'llama-server is not running' },
    {
      failure: 'command get_conversation missing required key id',
      message: 'command get_conversation missing required key id',
    },
    { failure: new Error('Failed to fetch'), message: 'Failed to fetch' },
    { failure: { category: 'unknown' }, message: '{"category":"unknown"}' },
    { failure: '', message: 'Unknown error' },
    { failure: null, message: 'Unknown error' },
    { failure: 42, message: '42' },
  ])('reads $failure as "$message"', ({ failure, message }) => {
    expect(failureMessage(failure)).toBe(message);
  });
});
