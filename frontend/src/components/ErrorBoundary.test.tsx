import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { ErrorBoundary } from './ErrorBoundary';

let broken = new Set<string>();

function Conversation({ id }: { id: string }) {
  if (broken.has(id)) throw new Error(`cannot render ${id}`);
  return <p>conversation {id}</p>;
}

beforeEach(() => {
  broken = new Set();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('ErrorBoundary', () => {
  it('clears the fallback when its reset key (the conversation id) changes', () => {
    broken.add('a');
    const view = (id: string) => (
      <ErrorBoundary fallback={<p>Chat Error</p>} resetKey={id}>
        <Conversation id={id} />
      </ErrorBoundary>
    );
    const { rerender } = render(view('a'));
    expect(screen.getByText('Chat Error')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith(
      'React Error Boundary caught an error:',
      expect.any(Error),
      expect.any(String),
    );

    rerender(view('a'));
    expect(screen.getByText('Chat Error')).toBeTruthy();
    rerender(view('b'));
    expect(screen.getByText('conversation b')).toBeTruthy();
  });

  it('keeps a fallback without reset key, and the default screen tries again', () => {
    broken.add('a');
    const { rerender } = render(
      <ErrorBoundary>
        <Conversation id="a" />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    expect(
      screen.getByText('The application encountered an unexpected error. This has been logged for investigation.'),
    ).toBeTruthy();
    broken.clear();
    rerender(
      <ErrorBoundary>
        <Conversation id="a" />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    fireEvent.click(screen.getByText('Try Again'));
    expect(screen.getByText('conversation a')).toBeTruthy();
  });
});
