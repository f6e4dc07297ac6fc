import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ChatMessage } from '@/lib/chatMessage';
import type { Conversation, Message } from '@/lib/types';
import { type IpcHandler, NativeFailure, installFakeShell, leaveShell } from '@/test/fakeShell';
import { useConversationStore } from '@/stores/useConversationStore';

import { usePersistence } from './usePersistence';

const kChat = '0195f1a2-0000-7000-8000-000000000001';
const storeError = { category: 'database', message: 'Database operation failed: save message', recoverable: false };

beforeEach(() => {
  useConversationStore.setState({ conversations: [], isLoading: false, initialized: true });
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(leaveShell);

function conversation(id: string): Conversation {
  return {
    id,
    title: 'T',
    model_id: '/m.gguf',
    backend: 'llamacpp',
    created_at: '2025-03-07T10:00:00.000+00:00',
    updated_at: '2025-03-07T10:00:00.000+00:00',
    is_pinned: false,
    is_archived: false,
  };
}

function setup(handlers: Record<string, IpcHandler>) {
  const shell = installFakeShell(handlers);
  const { result } = renderHook(() => usePersistence(kChat, '/m.gguf'));
  return { shell, persistence: result.current };
}

const text = (t: string) => ({
  type: 'text',
  text: t,
  url: null,
  mediaType: null,
  filename: null,
  size: null,
  fileType: null,
});
const sent = (t: string) => ({ ...text(t), type: 'sent' });
const dataUrl = 'data:image/png;base64,iVBO';

describe('saveMessage', () => {
  const imageParts = [
    { type: 'file', url: 'file://attachments/user-1/image_0.png', mediaType: 'image/png', filename: 'a.png' },
    { type: 'file', url: 'file://attachments/user-1/image_1.jpg', mediaType: 'image/jpeg' },
  ];
  const withImages: ChatMessage = {
    id: 'user-1741341600000',
    role: 'user',
    content: 'look [document]',
    createdAt: new Date(),
    parts: [
      { type: 'text', text: 'look' },
      {
        type: 'file',
        url: 'report.pdf',
        filename: 'report.pdf',
        mediaType: 'application/pdf',
        fileType: 'pdf',
        size: 10,
      },
      { type: 'file', url: dataUrl, mediaType: 'image/png' },
    ],
  };
  const images = [
    { base64: 'iVBO', mediaType: 'image/png' },
    { base64: '/9j/', mediaType: 'image/jpeg' },
  ];

  it.each([
    {
      name: 'a text message as the seven-key part',
      message: {
        id: 'user-1',
        role: 'user',
        content: 'hi',
        createdAt: new Date(),
        parts: [{ type: 'text', text: 'hi' }],
      },
      attachments: () => imageParts,
      stored: [text('hi')],
      modelUsed: null,
    },
    {
      name: 'stored images first, then the text and document parts, then the text that was sent',
      message: withImages,
      images,
      attachments: () => imageParts,
      stored: [
        ...imageParts,
        text('look'),
        { ...text(''), text: null, ...withImages.parts![1] },
        sent('look [document]'),
      ],
      modelUsed: null,
    },
    {
      name: 'failed attachments keep the pictures inline',
      message: withImages,
      images,
      attachments: () => new NativeFailure(storeError),
      stored: [...withImages.parts!.map((p) => ({ ...text(''), text: null, ...p })), sent('look [document]')],
      modelUsed: null,
    },
    {
      name: 'no parts: the five-key fallback text part; the answer names its model',
      message: { id: 'assistant-1', role: 'assistant', content: 'answer', createdAt: new Date() },
      attachments: () => [],
      stored: [{ type: 'text', text: 'answer', url: null, mediaType: null, filename: null }],
      modelUsed: '/m.gguf',
    },
    {
      name: 'no parts and no content: an empty list',
      message: { id: 'assistant-2', role: 'assistant', content: '', createdAt: new Date(), parts: [] },
      attachments: () => [],
      stored: [],
      modelUsed: '/m.gguf',
    },
  ] as const)('$name', async ({ message, images: given, attachments, stored, modelUsed }) => {
    const { shell, persistence } = setup({ save_attachments: attachments, save_message: () => ({}) });
    await persistence.saveMessage(message as ChatMessage, given ? [...given] : undefined);
    if (given) expect(shell.callsOf('save_attachments')[0]?.args).toEqual({ messageId: message.id, images: given });
    else expect(shell.callsOf('save_attachments')).toEqual([]);
    const data = shell.callsOf('save_message')[0]?.args.data as Record<string, unknown>;
    expect(data).toEqual({
      conversation_id: kChat,
      role: message.role,
      parts: JSON.stringify(stored),
      model_used: modelUsed,
    });
  });

  it('swallows a failed save', async () => {
    const { persistence } = setup({ save_message: () => new NativeFailure(storeError) });
    await expect(
      persistence.saveMessage({ id: 'u', role: 'user', content: 'x', createdAt: new Date() }),
    ).resolves.toBeUndefined();
    expect(console.error).toHaveBeenCalledWith('[usePersistence] Failed to save message:', storeError);
  });
});

describe('loadMessages', () => {
  const stored = (id: string, parts: string, role: Message['role'] = 'user'): Message => ({
    id,
    conversation_id: kChat,
    role,
    parts,
    model_used: null,
    tokens_used: null,
    created_at: '2025-03-07T10:00:00.000+00:00',
  });
  const base64 = 'A'.repeat(4000);

  it.each([
    {
      name: 'text parts join into the content; a null url reads as absent',
      message: stored('m1', JSON.stringify([text('Hello, '), text('world')])),
      expected: {
        content: 'Hello, world',
        parts: [
          { type: 'text', text: 'Hello, ' },
          { type: 'text', text: 'world' },
        ],
      },
    },
    {
      name: 'the text that was sent is the content, and is not among the shown parts',
      message: stored(
        'm5',
        JSON.stringify([text('Sum up'), sent('Sum up\n\n<document name="a.txt">\nhi\n</document>')]),
      ),
      expected: {
        content: 'Sum up\n\n<document name="a.txt">\nhi\n</document>',
        parts: [{ type: 'text', text: 'Sum up' }],
      },
    },
    {
      name: 'parts that are not JSON load as none',
      message: stored('m2', '{broken'),
      expected: { content: '', parts: [] },
    },
    {
      name: 'a stored image is read back as a data URL with its size',
      message: stored(
        'm3',
        JSON.stringify([{ type: 'file', url: 'file://attachments/m3/image_0.png', mediaType: 'image/png' }]),
      ),
      expected: {
        parts: [{ type: 'file', url: `data:image/png;base64,${base64}`, mediaType: 'image/png', size: 3000 }],
      },
    },
    {
      name: 'a missing image file keeps its file URL',
      message: stored(
        'm4',
        JSON.stringify([{ type: 'file', url: 'file://attachments/gone/image_0.png', mediaType: 'image/png' }]),
      ),
      expected: { parts: [{ type: 'file', url: 'file://attachments/gone/image_0.png', mediaType: 'image/png' }] },
    },
  ])('$name', async ({ message, expected }) => {
    const { persistence } = setup({
      load_messages: () => [message],
      load_file_content: ({ fileUrl }) =>
        String(fileUrl).includes('gone')
          ? new NativeFailure({ category: 'validation', message: 'Path does not exist', recoverable: true })
          : { base64, mediaType: 'image/png', filename: 'image_0.png' },
    });
    const [loaded] = await persistence.loadMessages();
    expect(loaded).toMatchObject({ id: message.id, role: 'user', ...expected });
    expect(loaded?.createdAt).toEqual(new Date('2025-03-07T10:00:00.000Z'));
  });

  it('keeps the stored order and answers [] when the store fails', async () => {
    const order = setup({ load_messages: () => [stored('a', '[]'), stored('b', '[]', 'assistant')] });
    expect((await order.persistence.loadMessages()).map((m) => m.id)).toEqual(['a', 'b']);
    const failing = setup({ load_messages: () => new NativeFailure(storeError) });
    await expect(failing.persistence.loadMessages()).resolves.toEqual([]);
  });
});

describe('creating the conversation', () => {
  it('creates once after a success, retries after a failure, and shows the new entry', async () => {
    let fail = true;
    const { shell, persistence } = setup({
      create_conversation: ({ data }) =>
        fail ? new NativeFailure(storeError) : conversation((data as { id: string }).id),
    });
    await persistence.createConversation('');
    fail = false;
    await persistence.createConversation('Hello');
    await persistence.createConversation('Again');
    const sent = shell.callsOf('create_conversation').map((c) => c.args.data);
    expect(sent).toEqual([
      { id: kChat, title: 'New Chat', model_id: '/m.gguf', backend: 'llamacpp' },
      { id: kChat, title: 'Hello', model_id: '/m.gguf', backend: 'llamacpp' },
    ]);
    expect(useConversationStore.getState().conversations.map((c) => c.id)).toEqual([kChat]);
  });

  const removeOne = () => useConversationStore.getState().removeConversation(kChat);
  const removeAll = () => useConversationStore.getState().clearConversations();
  it.each([
    { name: 'deleted from the sidebar', opened: 'created', remove: removeOne, creations: 2 },
    { name: 'every conversation deleted', opened: 'created', remove: removeAll, creations: 2 },
    // Opened from the store while the sidebar's list is empty (its fetch failed, say).
    { name: 'every conversation deleted, the list never holding it', opened: 'found', remove: removeAll, creations: 1 },
  ])('creates it again after it was $name while open', async ({ opened, remove, creations }) => {
    const { shell, persistence } = setup({
      create_conversation: () => conversation(kChat),
      get_conversation: () => conversation(kChat),
    });
    if (opened === 'created') await persistence.createConversation('First');
    else await persistence.conversationExists();
    remove();
    await persistence.createConversation('Second');
    expect(shell.callsOf('create_conversation')).toHaveLength(creations);
    expect(useConversationStore.getState().conversations.map((c) => c.id)).toEqual([kChat]);
  });

  it('creates it again only once the native delete still running has ended', async () => {
    const { shell, persistence } = setup({ create_conversation: () => conversation(kChat) });
    await persistence.createConversation('First');
    let finishDelete = () => undefined as void;
    const deleting = new Promise<void>((resolve) => {
      finishDelete = resolve;
    });
    useConversationStore.getState().removeConversation(kChat, deleting);
    const creating = persistence.createConversation('Second');
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(shell.callsOf('create_conversation')).toHaveLength(1);
    finishDelete();
    await creating;
    expect(shell.callsOf('create_conversation').map((c) => (c.args.data as { title: string }).title)).toEqual([
      'First',
      'Second',
    ]);
  });

  it('joins a creation already running instead of adding the entry twice', async () => {
    const { shell, persistence } = setup({ create_conversation: () => conversation(kChat) });
    await Promise.all([persistence.createConversation('a'), persistence.createConversation('a')]);
    expect(shell.callsOf('create_conversation')).toHaveLength(1);
    expect(useConversationStore.getState().conversations).toHaveLength(1);
  });

  it('an existing conversation counts as created; a missing one or a failure does not', async () => {
    const found = setup({
      get_conversation: () => conversation(kChat),
      create_conversation: () => conversation(kChat),
    });
    await expect(found.persistence.conversationExists()).resolves.toBe(true);
    await found.persistence.createConversation('x');
    expect(found.shell.callsOf('create_conversation')).toEqual([]);

    const missing = setup({ get_conversation: () => null });
    await expect(missing.persistence.conversationExists()).resolves.toBe(false);
    const failing = setup({ get_conversation: () => new NativeFailure(storeError) });
    await expect(failing.persistence.conversationExists()).resolves.toBe(false);
  });
});
