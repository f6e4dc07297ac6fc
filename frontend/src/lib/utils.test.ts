import { afterEach, describe, expect, it, vi } from 'vitest';

import { installFakeShell, leaveShell } from '@/test/fakeShell';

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

  it("goes through the shell's HTTP service inside the shell", async () => {
    vi.resetModules();
    const shell = installFakeShell({
      'http.fetch': () => ({ status: 200, statusText: 'OK', url: 'https://hub/final', headers: [['content-type', 'text/plain']], body: btoa('hello') }),
    });
    const { fetchFn } = await import('./utils');
    const response = await fetchFn('https://hub/start', { method: 'POST', body: 'q', headers: { 'X-A': '1' } });
    expect(shell.calls[0]).toEqual({
      command: 'http.fetch',
      args: { url: 'https://hub/start', method: 'POST', headers: [['content-type', 'text/plain;charset=UTF-8'], ['x-a', '1']], body: 'q' },
    });
    expect([response.status, response.url, response.headers.get('content-type'), await response.text()]).toEqual([
      200,
      'https://hub/final',
      'text/plain',
      'hello',
    ]);
  });
});
