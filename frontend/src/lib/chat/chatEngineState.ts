// What one open chat's engine shows, as one state changed by named actions. The generation's
// phase excludes itself: ready, showing an earlier engine's generation of this chat that still
// runs, waiting for this engine's answer, or streaming it. Sends are numbered; an action of a
// generation a later send has replaced changes nothing, so an old answer ending late cannot end
// the display of the new one.
import type { ChatMessage } from '@/lib/chatMessage';

export const kContinuingText = 'Continuing generation...';

export type ChatPhase =
  { name: 'ready' } | { name: 'continuing' } | { name: 'waiting' } | { name: 'streaming'; text: string };

export interface ChatEngineState {
  messages: ChatMessage[];
  phase: ChatPhase;
  /** The number of the latest send: the one waiting or streaming phases belong to. */
  generation: number;
  timeToFirstToken: number | null;
  engineError: string | null;
  /** Whether the stored conversation has been read (or found missing). */
  loaded: boolean;
}

export type ChatEngineAction =
  // The stored conversation was read (empty when there is none); `continuing` when an earlier
  // engine's generation of it still runs.
  | { type: 'opened'; stored: ChatMessage[]; continuing: boolean }
  // A generation of this chat left the stream store: its stored messages stand.
  | { type: 'settled'; stored: ChatMessage[] }
  | { type: 'appended'; message: ChatMessage }
  // Send number `generation` began with this history (the user's message last).
  | { type: 'sent'; generation: number; history: ChatMessage[] }
  | { type: 'streamed'; generation: number; text: string }
  | { type: 'firstToken'; generation: number; ms: number }
  | { type: 'failed'; generation: number; error: string }
  // The server crashed while this generation ran.
  | { type: 'crashed'; generation: number; error: string }
  // The generation ended, however it ended.
  | { type: 'ended'; generation: number };

export const kInitialChatEngineState: ChatEngineState = {
  messages: [],
  phase: { name: 'ready' },
  generation: 0,
  timeToFirstToken: null,
  engineError: null,
  loaded: false,
};

const kReady: ChatPhase = { name: 'ready' };

function ownGenerationRuns(state: ChatEngineState): boolean {
  return state.phase.name === 'waiting' || state.phase.name === 'streaming';
}

export function chatEngineReducer(state: ChatEngineState, action: ChatEngineAction): ChatEngineState {
  switch (action.type) {
    case 'opened': {
      // A list read before this engine's own send is older than what that send shows; the
      // send's end settles on the stored list.
      if (ownGenerationRuns(state)) return state.loaded ? state : { ...state, loaded: true };
      return {
        ...state,
        ...(action.stored.length > 0 && { messages: action.stored }),
        ...(action.continuing && { phase: { name: 'continuing' } }),
        loaded: true,
      };
    }
    case 'settled':
      // A generation this engine's own running send replaced: that send settles when it ends.
      if (ownGenerationRuns(state)) return state;
      if (action.stored.length === 0 && state.phase.name === 'ready') return state;
      return { ...state, ...(action.stored.length > 0 && { messages: action.stored }), phase: kReady };
    case 'appended':
      return { ...state, messages: [...state.messages, action.message] };
    case 'sent':
      return {
        ...state,
        messages: action.history,
        phase: { name: 'waiting' },
        generation: action.generation,
        engineError: null,
        timeToFirstToken: null,
      };
  }
  if (action.generation !== state.generation) return state;
  switch (action.type) {
    case 'streamed':
      if (!ownGenerationRuns(state)) return state;
      if (state.phase.name === 'streaming' && state.phase.text === action.text) return state;
      return { ...state, phase: { name: 'streaming', text: action.text } };
    case 'firstToken':
      return { ...state, timeToFirstToken: action.ms };
    case 'failed':
      return { ...state, engineError: action.error };
    case 'crashed':
      return { ...state, phase: kReady, engineError: action.error };
    case 'ended':
      return ownGenerationRuns(state) ? { ...state, phase: kReady } : state;
  }
}

export type ChatStatus = 'ready' | 'submitted' | 'streaming';

export interface ChatEngineView {
  isLoading: boolean;
  isStreaming: boolean;
  streamingContent: string;
  status: ChatStatus;
}

/** The flags and text the chat page reads, as the phase gives them. */
export function chatEngineView(phase: ChatPhase): ChatEngineView {
  switch (phase.name) {
    case 'ready':
      return { isLoading: false, isStreaming: false, streamingContent: '', status: 'ready' };
    case 'continuing':
      return { isLoading: false, isStreaming: true, streamingContent: kContinuingText, status: 'streaming' };
    case 'waiting':
      return { isLoading: true, isStreaming: true, streamingContent: '', status: 'streaming' };
    case 'streaming':
      return { isLoading: true, isStreaming: true, streamingContent: phase.text, status: 'streaming' };
  }
}
