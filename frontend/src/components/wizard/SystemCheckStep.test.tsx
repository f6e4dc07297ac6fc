import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { SystemCheckStep } from './SystemCheckStep';

afterEach(() => {
  vi.useRealTimers();
});

const kGiB = 1_073_741_824;

describe('SystemCheckStep', () => {
  it.each([
    {
      facts: {},
      resources: null,
      rows: ['16 GB available', 'Intel/AMD Processor', 'Standard mode', '100 GB free'],
      memory: 16,
      outcome: 'Your system can run advanced AI models up to 7B parameters.',
    },
    {
      facts: { deviceMemory: 4, platform: 'MacIntel', hardwareConcurrency: 10 },
      resources: null,
      rows: ['4 GB available', 'Apple Silicon', '✓ Fast mode (Apple GPU)', '100 GB free'],
      memory: 4,
      outcome: 'Your system meets minimum requirements. For best performance, 8GB+ RAM is recommended.',
    },
    {
      // The machine's own figures win over the web view's guess.
      facts: { deviceMemory: 8 },
      resources: { total_memory_bytes: 3.4 * kGiB, available_memory_bytes: 2 * kGiB, models_free_bytes: 70.9 * kGiB },
      rows: ['3 GB available', 'Intel/AMD Processor', 'Standard mode', '70 GB free'],
      memory: 3,
      outcome: 'Limited memory detected. We recommend the Lite model for your system.',
    },
  ])(
    'checks row by row, reports once, then offers Continue ($rows.0)',
    async ({ facts, resources, rows, memory, outcome }) => {
      vi.useFakeTimers();
      const onResults = vi.fn();
      render(
        <SystemCheckStep
          facts={facts}
          readResources={async () => resources}
          onResults={onResults}
          onNext={() => undefined}
        />,
      );
      expect(screen.getByRole('button', { name: 'Checking...' }).hasAttribute('disabled')).toBe(true);
      await act(async () => vi.advanceTimersByTimeAsync(1300));
      expect(onResults).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole('button', { name: 'Continue →' })).toBeNull();
      await act(async () => vi.advanceTimersByTimeAsync(500));
      for (const value of rows) expect(screen.getByText(value)).toBeTruthy();
      expect(screen.getByText(outcome)).toBeTruthy();
      expect(screen.getByRole('button', { name: 'Continue →' }).hasAttribute('disabled')).toBe(false);
      const [hardware] = onResults.mock.calls[0]!;
      expect(hardware.memory).toEqual({
        totalBytes: memory * 1_073_741_824,
        availableBytes: memory * 1_073_741_824 * 0.8,
      });
    },
  );
});
