import { describe, expect, it, vi } from 'vitest';

import { createLogger } from './createLogger';

describe('createLogger', () => {
  it('drops debug lines and prefixes the others with time and scope in their colour', () => {
    const spies = {
      debug: vi.spyOn(console, 'debug').mockImplementation(() => undefined),
      info: vi.spyOn(console, 'info').mockImplementation(() => undefined),
      warn: vi.spyOn(console, 'warn').mockImplementation(() => undefined),
      error: vi.spyOn(console, 'error').mockImplementation(() => undefined),
    };
    const log = createLogger('LlamaServer');
    log.debug('hidden', 1);
    log.info('started');
    log.warn('slow', { ms: 900 });
    log.error('failed', undefined);

    expect(spies.debug).not.toHaveBeenCalled();
    const prefix = expect.stringMatching(/^%c\[.+\] \[LlamaServer\]$/);
    expect(spies.info).toHaveBeenCalledWith(prefix, 'color: #3b82f6', 'started');
    expect(spies.info.mock.calls[0]).toHaveLength(3);
    expect(spies.warn).toHaveBeenCalledWith(prefix, 'color: #f59e0b', 'slow', { ms: 900 });
    expect(spies.error.mock.calls[0]).toEqual([prefix, 'color: #ef4444', 'failed', undefined]);
  });
});
