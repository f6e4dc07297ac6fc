import { APICallError } from 'ai';
import { describe, expect, it } from 'vitest';

import { failureReport, failureText } from './failureBranch';

describe('failureReport', () => {
  it.each([
    [
      'the request (4100 tokens) exceeds the available context size (4096 tokens)',
      'Context limit exceeded',
      'Conversation too long for model context',
    ],
    ['maximum context length is 2048', 'Context limit exceeded', 'Conversation too long for model context'],
    ['too many tokens', 'Context limit exceeded', 'Conversation too long for model context'],
    ['No output generated. Check the stream for errors.', 'Generation failed', 'Failed to generate response'],
    ['Failed to fetch', 'Generation failed', 'Failed to fetch'],
  ])('%s → %s', (text, title, error) => {
    expect(failureReport(text)).toMatchObject({ title, error });
  });

  it('cuts the description of other failures to 100 characters', () => {
    expect(failureReport('x'.repeat(150)).description).toHaveLength(100);
  });
});

describe('failureText', () => {
  const refused = new APICallError({
    message: 'Bad Request',
    url: 'http://127.0.0.1/v1/chat/completions',
    requestBodyValues: {},
    statusCode: 400,
    responseBody: JSON.stringify({ error: { message: 'the request exceeds the available context size' } }),
  });

  it('prefers the server error from the error callback over the thrown error', () => {
    const thrown = new Error('No output generated. Check the stream for errors.');
    expect(failureReport(failureText(refused, thrown)).title).toBe('Context limit exceeded');
  });

  it.each([
    [null, new Error('boom'), 'boom'],
    [null, 'a string', 'Unknown error'],
    [new Error('server said no'), new Error('No output generated'), 'server said no'],
  ])('server %o, thrown %o → %s', (server, thrown, text) => {
    expect(failureText(server, thrown)).toBe(text);
  });
});
