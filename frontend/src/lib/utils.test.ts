import { afterEach, describe, expect, it, vi } from 'vitest';

import { NativeFailure, installFakeShell, leaveShell, settle } from '@/test/fakeShell';

import { cn } from './utils';

afterEach(leaveShell);

describe('cn', () => {
  it.each([
    { args: ['px-2', 'px-4'], out: 'px-4' },
    { args: ['a', false, null, { b: true, c: false }], out: 'a b' },
    { args: ['p-2', ['hover:p-1', ['m-1']], 0, undefined, 'hover:p-3'], out: 'p-2 m-1 hover:p-3' },
  ])('$args gives "$out"', ({ args, out }) => {
    expect(cn(...args)).toBe(out);
  });
});

describe('fetchFn', () => {
  it("is the web view's own fetch outside the shell", async () => {
    vi.resetModules();
    const fetchMock = vi.fn(async () => new Response('x'));
    vi.stubGlobal('fetch', fetchMock);
    const { fetchFn } = await import('./utils');
    await fetchFn('https://example.invalid/a', { method: 'HEAD' });
    expect(fetchMock).toHaveBeenCalledWith('https://example.invalid/a', { method: 'HEAD' });
  });

  it("goes through the shell's HTTP service inside the shell, the body read in pieces", async () => {
    vi.resetModules();
    const pieces = [
      { data: btoa('hel'), done: false },
      { data: btoa('lo'), done: false },
      { data: '', done: true },
    ];
    const shell = installFakeShell({
      'http.fetch': () => 7,
      'http.fetch_send': () => ({
        status: 200,
        statusText: 'OK',
        url: 'https://hub/final',
        headers: [['content-type', 'text/plain']],
        rid: 7,
      }),
      'http.fetch_read_body': () => pieces.shift(),
      'http.fetch_cancel': () => null,
    });
    const { fetchFn } = await import('./utils');
    const response = await fetchFn('https://hub/start', { method: 'POST', body: 'q', headers: { 'X-A': '1' } });
    expect(shell.calls[0]).toEqual({
      command: 'http.fetch',
      args: {
        url: 'https://hub/start',
        method: 'POST',
        headers: [
          ['content-type', 'text/plain;charset=UTF-8'],
          ['x-a', '1'],
        ],
        body: btoa('q'),
        redirect: 'follow',
      },
    });
    expect([response.status, response.url, response.headers.get('content-type'), await response.text()]).toEqual([
      200,
      'https://hub/final',
      'text/plain',
      'hello',
    ]);
    expect(shell.callsOf('http.fetch_read_body')).toHaveLength(3);
    expect(shell.callsOf('http.fetch_cancel')).toEqual([]);
  });

  it.each([
    { name: 'a HEAD answer has no body and frees the request', method: 'HEAD', status: 200 },
    { name: 'a 204 answer has no body and frees the request', method: 'GET', status: 204 },
  ])('$name', async ({ method, status }) => {
    vi.resetModules();
    const shell = installFakeShell({
      'http.fetch': () => 3,
      'http.fetch_send': () => ({ status, headers: [['content-length', '9']], rid: 3 }),
      'http.fetch_cancel': () => null,
    });
    const { fetchFn } = await import('./utils');
    const response = await fetchFn('https://hub/x', { method, redirect: 'manual' });
    expect([response.status, response.body, response.headers.get('content-length')]).toEqual([status, null, '9']);
    expect(shell.callsOf('http.fetch')[0]?.args).toMatchObject({ method, body: null, redirect: 'manual' });
    expect(shell.callsOf('http.fetch_cancel')).toEqual([{ command: 'http.fetch_cancel', args: { rid: 3 } }]);
  });

  it('rejects with the native refusal as an Error, and an aborted request as AbortError', async () => {
    vi.resetModules();
    const shell = installFakeShell({
      'http.fetch': ({ url }) =>
        String(url).includes('outside')
          ? new NativeFailure(`url not allowed on the configured scope: ${String(url)}`)
          : 5,
      'http.fetch_send': () => new Promise(() => undefined),
      'http.fetch_cancel': () => null,
    });
    const { fetchFn } = await import('./utils');
    await expect(fetchFn('https://outside.test/a')).rejects.toThrow(
      'url not allowed on the configured scope: https://outside.test/a',
    );

    const controller = new AbortController();
    const pending = fetchFn('https://hub/slow', { signal: controller.signal });
    await settle();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(shell.callsOf('http.fetch_cancel')).toEqual([{ command: 'http.fetch_cancel', args: { rid: 5 } }]);
  });
});
