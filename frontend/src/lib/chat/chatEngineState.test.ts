import { describe, expect, it } from 'vitest';

import type { ChatMessage } from '@/lib/chatMessage';

import {
  type ChatEngineAction,
  type ChatEngineState,
  type ChatPhase,
  chatEngineReducer,
  chatEngineView,
  kContinuingText,
  kInitialChatEngineState,
} from './chatEngineState';

const message = (id: string, role: 'user' | 'assistant' = 'user'): ChatMessage => ({
  id,
  role,
  content: id,
  parts: [{ type: 'text', text: id }],
  createdAt: new Date(0),
});
const asked = message('asked');
const stored = [message('stored-1'), message('stored-2', 'assistant')];

// Send 2 of this engine, with its question shown.
function at(phase: ChatPhase, more: Partial<ChatEngineState> = {}): ChatEngineState {
  return { ...kInitialChatEngineState, loaded: true, messages: [asked], generation: 2, phase, ...more };
}
const ready = at({ name: 'ready' });
const waiting = at({ name: 'waiting' });
const streaming = at({ name: 'streaming', text: 'Hel' });
const continuing = at({ name: 'continuing' }, { generation: 0 });

describe('chatEngineReducer', () => {
  it.each<[string, ChatEngineState, ChatEngineAction, ChatEngineState]>([
    [
      'opening a stored chat shows its messages',
      kInitialChatEngineState,
      { type: 'opened', stored, continuing: false },
      { ...kInitialChatEngineState, messages: stored, loaded: true },
    ],
    [
      "opening a chat whose earlier engine's generation still runs shows it continuing",
      kInitialChatEngineState,
      { type: 'opened', stored, continuing: true },
      { ...kInitialChatEngineState, messages: stored, loaded: true, phase: { name: 'continuing' } },
    ],
    [
      'a list read before this engine sent is not shown over its send',
      { ...waiting, loaded: false },
      { type: 'opened', stored, continuing: true },
      waiting,
    ],
    [
      'the continuing generation ends: the stored messages stand',
      continuing,
      { type: 'settled', stored },
      { ...continuing, messages: stored, phase: { name: 'ready' } },
    ],
    [
      'an empty stored list keeps the shown one',
      continuing,
      { type: 'settled', stored: [] },
      { ...continuing, phase: { name: 'ready' } },
    ],
    [
      'a sent message waits for its answer, clearing the last error and time to first token',
      at({ name: 'ready' }, { engineError: 'Generation failed', timeToFirstToken: 40 }),
      { type: 'sent', generation: 3, history: [asked, asked] },
      at({ name: 'waiting' }, { messages: [asked, asked], generation: 3 }),
    ],
    [
      'a send while streaming replaces the running generation',
      streaming,
      { type: 'sent', generation: 3, history: [asked, asked] },
      at({ name: 'waiting' }, { messages: [asked, asked], generation: 3 }),
    ],
    [
      'the first text ends the wait',
      waiting,
      { type: 'streamed', generation: 2, text: 'H' },
      at({ name: 'streaming', text: 'H' }),
    ],
    [
      'the time to first token',
      waiting,
      { type: 'firstToken', generation: 2, ms: 120 },
      { ...waiting, timeToFirstToken: 120 },
    ],
    [
      'an answer saved is appended while the text is still shown',
      streaming,
      { type: 'appended', message: stored[1]! },
      { ...streaming, messages: [asked, stored[1]!] },
    ],
    [
      'an error mid-stream is shown while the text stays until the end',
      streaming,
      { type: 'failed', generation: 2, error: 'Server stopped responding' },
      { ...streaming, engineError: 'Server stopped responding' },
    ],
    ['the end of a streamed answer', streaming, { type: 'ended', generation: 2 }, ready],
    ['a stop while waiting for the first token ends ready', waiting, { type: 'ended', generation: 2 }, ready],
    [
      'a crash ends the display at once',
      streaming,
      { type: 'crashed', generation: 2, error: 'Server crashed during generation' },
      { ...ready, engineError: 'Server crashed during generation' },
    ],
  ])('%s', (_name, state, action, expected) => {
    expect(chatEngineReducer(state, action)).toEqual(expected);
  });

  // Actions that must leave the state as it is (the same object, so nothing renders again).
  it.each<[string, ChatEngineState, ChatEngineAction]>([
    ['the text of a replaced generation', waiting, { type: 'streamed', generation: 1, text: 'old' }],
    ['the end of a replaced generation', streaming, { type: 'ended', generation: 1 }],
    ['the error of a replaced generation', streaming, { type: 'failed', generation: 1, error: 'old' }],
    ['a crash of a replaced generation', waiting, { type: 'crashed', generation: 1, error: 'old' }],
    ['text arriving after the crash ended the display', ready, { type: 'streamed', generation: 2, text: 'late' }],
    ['the end after the crash ended the display', ready, { type: 'ended', generation: 2 }],
    ['the same text again', streaming, { type: 'streamed', generation: 2, text: 'Hel' }],
    ["a replaced generation's stored list while this send streams", streaming, { type: 'settled', stored }],
    ['an empty stored list when ready', ready, { type: 'settled', stored: [] }],
  ])('ignores %s', (_name, state, action) => {
    expect(chatEngineReducer(state, action)).toBe(state);
  });
});

describe('chatEngineView', () => {
  it.each<[ChatPhase, ReturnType<typeof chatEngineView>]>([
    [{ name: 'ready' }, { isLoading: false, isStreaming: false, streamingContent: '', status: 'ready' }],
    [
      { name: 'continuing' },
      { isLoading: false, isStreaming: true, streamingContent: kContinuingText, status: 'streaming' },
    ],
    [{ name: 'waiting' }, { isLoading: true, isStreaming: true, streamingContent: '', status: 'streaming' }],
    [
      { name: 'streaming', text: 'Hel' },
      { isLoading: true, isStreaming: true, streamingContent: 'Hel', status: 'streaming' },
    ],
  ])('%o', (phase, view) => {
    expect(chatEngineView(phase)).toEqual(view);
  });
});
