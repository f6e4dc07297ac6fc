import { render, screen } from '@testing-library/react';
import { forwardRef, useState } from 'react';
import { describe, expect, it, vi } from 'vitest';

import type { ChatMessage } from '@/lib/chatMessage';
import { conversation } from '@/test/conversation';

// The virtual list needs a laid-out page; this one records its mounts and lists its rows' ids.
const mounts: number[] = [];
vi.mock('react-virtuoso', () => ({
  Virtuoso: forwardRef(function RecordingList(props: { data: ChatMessage[]; initialTopMostItemIndex: number }, _ref) {
    useState(() => mounts.push(props.initialTopMostItemIndex));
    return <div data-testid="message-list">{props.data.map((message) => message.id).join(' ')}</div>;
  }),
}));
vi.mock('./loadResponse', () => ({ useResponseReady: () => true }));

import { MessageList } from './MessageList';

type Step = { loaded: boolean; rows: number; list: string | null; greeting: boolean };

describe('MessageList', () => {
  it.each<{ name: string; steps: Step[]; mounted: number[] }>([
    {
      name: "a new chat's first sends add rows to the list mounted while it was empty",
      steps: [
        { loaded: false, rows: 0, list: null, greeting: true },
        { loaded: true, rows: 0, list: '', greeting: true },
        { loaded: true, rows: 2, list: 'm0 m1', greeting: false },
        { loaded: true, rows: 4, list: 'm0 m1 m2 m3', greeting: false },
      ],
      mounted: [0],
    },
    {
      name: 'a stored conversation opens at its end',
      steps: [
        { loaded: false, rows: 0, list: null, greeting: true },
        { loaded: true, rows: 5, list: 'm0 m1 m2 m3 m4', greeting: false },
      ],
      mounted: [4],
    },
    {
      name: 'a stored conversation read into a list mounted empty gets a list of its own, at its end',
      steps: [
        { loaded: true, rows: 0, list: '', greeting: true },
        { loaded: true, rows: 5, list: 'm0 m1 m2 m3 m4', greeting: false },
      ],
      mounted: [0, 4],
    },
  ])('$name', ({ steps, mounted }) => {
    mounts.length = 0;
    const view = render(<div />);
    for (const step of steps) {
      view.rerender(<MessageList messages={conversation(step.rows)} scrollParent={null} loaded={step.loaded} />);
      expect(screen.queryByTestId('message-list')?.textContent ?? null).toBe(step.list);
      expect(screen.queryByText('How can I help you?') !== null).toBe(step.greeting);
    }
    expect(mounts).toEqual(mounted);
  });
});
