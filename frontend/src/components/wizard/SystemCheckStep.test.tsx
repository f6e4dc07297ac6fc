import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { SystemCheckStep } from './SystemCheckStep';

afterEach(() => {
  vi.useRealTimers();
});

describe('SystemCheckStep', () => {
  it.each([
    {
      facts: {},
      rows: ['16 GB available', 'Intel/AMD Processor', 'Standard mode', '100 GB free'],
      outcome: 'Your system can run advanced AI models up to 7B parameters.',
    },
    {
      facts: { deviceMemory: 4, platform: 'MacIntel', hardwareConcurrency: 10 },
      rows: ['4 GB available', 'Apple Silicon', '✓ Fast mode (Apple GPU)', '100 GB free'],
      outcome: 'Your system meets minimum requirements. For best performance, 8GB+ RAM is recommended.',
    },
  ])('checks row by row, reports once, then offers Continue ($rows.0)', async ({ facts, rows, outcome }) => {
    vi.useFakeTimers();
    const onResults = vi.fn();
    render(<SystemCheckStep facts={facts} onResults={onResults} onNext={() => undefined} />);
    expect(screen.getByRole('button', { name: 'Checking...' }).hasAttribute('disabled')).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(1300));
    expect(onResults).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Continue →' })).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(500));
    for (const value of rows) expect(screen.getByText(value)).toBeTruthy();
    expect(screen.getByText(outcome)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Continue →' }).hasAttribute('disabled')).toBe(false);
    const [hardware] = onResults.mock.calls[0]!;
    const memory = rows[0] === '4 GB available' ? 4 : 16;
    expect(hardware.memory).toEqual({
      totalBytes: memory * 1_073_741_824,
      availableBytes: memory * 1_073_741_824 * 0.8,
    });
  });
});
