import { describe, expect, it } from 'vitest';

import { failureCode } from './errors';

const model = (message: string, suggestion?: string) => ({ category: 'model', message, recoverable: true, suggestion });
const interrupted = 'Download interrupted. Please try again.';

describe('failureCode', () => {
  it.each([
    { failure: model('llama-server is not running'), code: 'server-not-running' },
    {
      failure: { ...model('llama-server is not running'), suggestion: 'Start the server first' },
      code: 'server-not-running',
    },
    // A slot command refused by the server, whose body happens to say "not running".
    { failure: model('Failed to erase slot: slot 0 is not running'), code: undefined },
    { failure: 'llama-server is not running (refusal text)', code: undefined },
    {
      failure: { category: 'resource', message: 'Port 18081 is already in use by another program' },
      code: 'port-in-use',
    },
    {
      failure: { category: 'resource', message: 'llama-server failed to start within timeout' },
      code: 'start-timed-out',
    },
    { failure: model('Operation failed: start llama-server'), code: undefined },
    { failure: model('Failed to start download: Could not resolve host: hub.invalid'), code: 'download-unreachable' },
    { failure: model('Error downloading chunk: Connection reset by peer', interrupted), code: 'download-interrupted' },
    // The byte counts hold "500" and "1500": a count is no status.
    {
      failure: model('Download incomplete: received 1500 bytes, expected 5000 bytes', interrupted),
      code: 'download-interrupted',
    },
    { failure: model('Download failed with status: 500 Internal Server Error'), code: 'download-server-error' },
    { failure: model('Download failed with status: 503 Service Unavailable'), code: 'download-server-error' },
    { failure: model('Download failed with status: 504 Gateway Timeout'), code: 'download-server-error' },
    { failure: model('Download failed with status: 501 Not Implemented'), code: undefined },
    { failure: model('Download failed with status: 404 Not Found'), code: undefined },
    // A busy download of a file whose name holds "500" is no passing failure.
    { failure: model('A download of model-500M.gguf is already in progress'), code: undefined },
    { failure: new TypeError('Failed to fetch'), code: 'bridge-unreachable' },
    { failure: new Error('llama-server is not running'), code: undefined },
    { failure: null, code: undefined },
    { failure: { category: 'model' }, code: undefined },
  ])('reads $failure as $code', ({ failure, code }) => {
    expect(failureCode(failure)).toBe(code);
  });
});
