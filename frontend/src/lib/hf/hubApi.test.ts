import { beforeEach, describe, expect, it, vi } from 'vitest';

import { fetchHfModelInfo, getHfGgufListing, probeContentLength, resolveHfDownloadUrl } from './hubApi';
import { buildResolveUrl, encodeRepoId } from './hubUrls';

const fetchFn = vi.hoisted(() => vi.fn<(url: string, init?: RequestInit) => Promise<Response>>());
vi.mock('@/lib/utils', () => ({ fetchFn }));

const answer = (status: number, body: string | null = null, headers: Record<string, string> = {}) =>
  new Response(body, { status, headers });

beforeEach(() => fetchFn.mockReset());

describe('hub addresses', () => {
  it.each([
    ['org/repo', 'org/repo'],
    ['/org//my repo/', 'org/my%20repo'],
    ['a/b#c?', 'a/b%23c%3F'],
  ])('encodeRepoId(%j) is %s', (id, encoded) => expect(encodeRepoId(id)).toBe(encoded));

  it('builds resolve URLs that keep a sub-folder and encode each segment', () => {
    expect(buildResolveUrl('org/repo', 'main', 'Q4_K_M/model 1.gguf')).toBe(
      'https://huggingface.co/org/repo/resolve/main/Q4_K_M/model%201.gguf?download=true',
    );
    expect(buildResolveUrl('org/repo', 'refs/pr/1', 'm.gguf')).toBe(
      'https://huggingface.co/org/repo/resolve/refs%2Fpr%2F1/m.gguf?download=true',
    );
  });
});

describe('resolveHfDownloadUrl', () => {
  const main = buildResolveUrl('org/repo', 'main', 'm.gguf');
  const master = buildResolveUrl('org/repo', 'master', 'm.gguf');

  it.each([
    { name: 'main answers 200', answers: [200], url: main },
    { name: 'main answers a redirect', answers: [302], url: main },
    { name: 'main 404, master 200', answers: [404, 200], url: master },
    { name: 'main fails, master 307', answers: ['fail', 307], url: master },
  ])('$name', async ({ answers, url }) => {
    for (const a of answers) {
      if (a === 'fail') fetchFn.mockRejectedValueOnce(new TypeError('offline'));
      else fetchFn.mockResolvedValueOnce(answer(Number(a)));
    }
    await expect(resolveHfDownloadUrl('org/repo', 'm.gguf')).resolves.toBe(url);
    expect(fetchFn).toHaveBeenCalledWith(main, { method: 'HEAD', redirect: 'manual' });
  });

  it.each([
    { answers: [404, 'fail'], notes: 'main: HTTP 404, master: request_failed' },
    { answers: [500, 403], notes: 'main: HTTP 500, master: HTTP 403' },
    { answers: ['fail', 'fail'], notes: 'main: request_failed, master: request_failed' },
  ])('rejects with the notes $notes', async ({ answers, notes }) => {
    for (const a of answers) {
      if (a === 'fail') fetchFn.mockRejectedValueOnce(new TypeError('offline'));
      else fetchFn.mockResolvedValueOnce(answer(Number(a)));
    }
    await expect(resolveHfDownloadUrl('org/repo', 'm.gguf')).rejects.toThrow(
      `Unable to resolve download URL for org/repo/m.gguf. Probes failed (${notes}).`,
    );
  });
});

describe('fetchHfModelInfo', () => {
  it.each([
    [401, 'permission'],
    [403, 'permission'],
    [404, 'not_found'],
    [500, 'http_error'],
    [429, 'http_error'],
  ])('a %i answer is a %s error', async (status, kind) => {
    fetchFn.mockResolvedValueOnce(answer(status, 'nope'));
    await expect(fetchHfModelInfo('org/repo')).rejects.toThrow(`Hugging Face API error (${kind}): ${status}`);
  });

  it('asks the API for JSON and rejects a body that does not parse', async () => {
    fetchFn.mockResolvedValueOnce(answer(200, '{"id": "org/repo"}'));
    await expect(fetchHfModelInfo('org/my repo')).resolves.toEqual({ id: 'org/repo' });
    expect(fetchFn).toHaveBeenCalledWith('https://huggingface.co/api/models/org/my%20repo', {
      headers: { Accept: 'application/json' },
    });
    fetchFn.mockResolvedValueOnce(answer(200, '{cut'));
    await expect(fetchHfModelInfo('org/repo')).rejects.toThrow(SyntaxError);
  });
});

describe('getHfGgufListing', () => {
  it('keeps the GGUF siblings with their sizes, sorted, and the card summary', async () => {
    const info = {
      siblings: [
        { rfilename: 'README.md', size: 10 },
        { rfilename: 'model-Q8_0.gguf', size: 1_000_000_000 },
        { rfilename: 'mmproj-model-f16.gguf', lfs: { size: 300_000_000 } },
        { rfilename: 'model-Q4_K_M.GGUF', size: '500', lfs: { size: 500_000_000 } },
        { rfilename: 'Q4_K_M/model-00001-of-00002.gguf' },
        { rfilename: 42 },
        'junk',
      ],
      cardData: { summary: 'A small model.' },
    };
    fetchFn.mockResolvedValueOnce(answer(200, JSON.stringify(info)));
    expect(await getHfGgufListing('org/repo')).toEqual({
      modelId: 'org/repo',
      description: 'A small model.',
      ggufFiles: [
        { filename: 'model-Q4_K_M.GGUF', sizeBytes: 500_000_000, isMmproj: false },
        { filename: 'model-Q8_0.gguf', sizeBytes: 1_000_000_000, isMmproj: false },
        { filename: 'Q4_K_M/model-00001-of-00002.gguf', isMmproj: false },
        { filename: 'mmproj-model-f16.gguf', sizeBytes: 300_000_000, isMmproj: true },
      ],
    });
  });

  it.each([{ siblings: 'x', cardData: { summary: 3 } }, [], null])('reads %j as an empty listing', async (info) => {
    fetchFn.mockResolvedValueOnce(answer(200, JSON.stringify(info)));
    expect(await getHfGgufListing('a/b')).toEqual({ modelId: 'a/b', ggufFiles: [] });
  });
});

describe('probeContentLength', () => {
  it.each([
    { name: 'a length', response: answer(200, null, { 'Content-Length': '1234' }), size: 1234 },
    { name: 'a 404', response: answer(404, null, { 'Content-Length': '9' }), size: undefined },
    { name: 'no length', response: answer(200), size: undefined },
    { name: 'a zero length', response: answer(200, null, { 'Content-Length': '0' }), size: undefined },
    { name: 'a length that is no number', response: answer(200, null, { 'Content-Length': 'many' }), size: undefined },
    { name: 'a failed request', response: 'fail', size: undefined },
  ])('$name gives $size', async ({ response, size }) => {
    if (response === 'fail') fetchFn.mockRejectedValueOnce(new TypeError('offline'));
    else fetchFn.mockResolvedValueOnce(response as Response);
    await expect(probeContentLength('https://huggingface.co/x')).resolves.toBe(size);
    expect(fetchFn).toHaveBeenCalledWith('https://huggingface.co/x', { method: 'HEAD' });
  });
});
