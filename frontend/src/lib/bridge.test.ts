import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Bridge = typeof import('./bridge');

// Each test gets a fresh module so subscriptions and the shared stream do not leak.
async function loadBridge(transport: 'window' | 'loopback' | null): Promise<Bridge> {
  vi.resetModules();
  if (transport === null) delete window.__QV_SHELL__;
  else window.__QV_SHELL__ = { transport };
  delete window.__qvEvent;
  return import('./bridge');
}

function mockFetch(status: number, body: string) {
  const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) => new Response(body, { status }));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

function sentRequest(fetchMock: ReturnType<typeof mockFetch>) {
  expect(fetchMock).toHaveBeenCalledTimes(1);
  const [url, init] = fetchMock.mock.calls[0]!;
  return { url, init: init!, headers: new Headers(init!.headers) };
}

afterEach(() => {
  delete window.__QV_SHELL__;
  delete window.__qvEvent;
  delete window.webkit;
});

describe('invoke', () => {
  it('posts the JSON argument object and resolves with the parsed answer', async () => {
    const bridge = await loadBridge('loopback');
    const fetchMock = mockFetch(200, '{"isComplete":true}');

    const answer = await bridge.invoke('list_conversations', {
      includeArchived: false,
      limit: null,
      offset: undefined,
    });

    expect(answer).toEqual({ isComplete: true });
    const { url, init, headers } = sentRequest(fetchMock);
    expect(url).toBe('/__ipc/list_conversations');
    expect(init.method).toBe('POST');
    expect(headers.get('Content-Type')).toBe('application/json');
    // undefined keys are left out, null is sent as null
    expect(init.body).toBe('{"includeArchived":false,"limit":null}');
  });

  it('resolves an answer of raw bytes as those bytes', async () => {
    const bridge = await loadBridge('loopback');
    const bytes = new Uint8Array([0, 255, 37, 80, 68, 70]);
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(bytes, { status: 200, headers: { 'Content-Type': 'application/octet-stream' } })),
    );
    const answer = await bridge.invoke<Uint8Array>('fs.read_file', { path: '/tmp/a.pdf' });
    expect(answer).toBeInstanceOf(Uint8Array);
    expect([...answer]).toEqual([...bytes]);
  });

  it('sends an empty object without arguments and resolves null for a null answer', async () => {
    const bridge = await loadBridge('window');
    const fetchMock = mockFetch(200, 'null');
    await expect(bridge.invoke('run_setup')).resolves.toBeNull();
    expect(sentRequest(fetchMock).init.body).toBe('{}');
  });

  it.each([
    {
      status: 500,
      body: '{"category":"database","message":"no such conversation","recoverable":false}',
      value: { category: 'database', message: 'no such conversation', recoverable: false },
    },
    {
      status: 400,
      body: '"command list_conversations missing required key includeArchived"',
      value: 'command list_conversations missing required key includeArchived',
    },
    { status: 500, body: '"setup failed"', value: 'setup failed' },
  ])('rejects with the native error value itself (status $status)', async ({ status, body, value }) => {
    const bridge = await loadBridge('loopback');
    mockFetch(status, body);
    const failure: unknown = await bridge.invoke('get_conversation', { id: 'x' }).then(
      () => 'resolved',
      (error: unknown) => error,
    );
    expect(failure).toEqual(value);
    expect(failure).not.toBeInstanceOf(Error);
  });

  it('throws an Error for failures of the page itself', async () => {
    const outside = await loadBridge(null);
    const fetchMock = mockFetch(200, 'null');
    await expect(outside.invoke('check_setup_status')).rejects.toBeInstanceOf(Error);
    expect(fetchMock).not.toHaveBeenCalled();

    const inside = await loadBridge('loopback');
    mockFetch(502, '<html>bad gateway</html>');
    await expect(inside.invoke('check_setup_status')).rejects.toThrow(/not JSON \(status 502\)/);

    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))),
    );
    await expect(inside.invoke('check_setup_status')).rejects.toBeInstanceOf(TypeError);
  });

  it('sends a byte argument as the raw body with the other arguments in X-Qv-Args', async () => {
    const bridge = await loadBridge('window');
    const fetchMock = mockFetch(200, '"/tmp/0190_a b.pdf"');
    // A view into a larger buffer: only the viewed bytes may travel.
    const backing = new Uint8Array([9, 9, 1, 2, 3, 9]);
    const fileData = backing.subarray(2, 5);

    const path = await bridge.invoke('save_temp_file', { fileName: 'a b%&.pdf', fileData });

    expect(path).toBe('/tmp/0190_a b.pdf');
    const { url, init, headers } = sentRequest(fetchMock);
    expect(url).toBe('/__ipc/save_temp_file');
    expect(headers.get('Content-Type')).toBe('application/octet-stream');
    expect(headers.get('X-Qv-Bytes-Key')).toBe('fileData');
    expect(JSON.parse(decodeURIComponent(headers.get('X-Qv-Args')!))).toEqual({ fileName: 'a b%&.pdf' });
    const sent = new Uint8Array(await new Response(init.body).arrayBuffer());
    expect([...sent]).toEqual([1, 2, 3]);
  });

  it('in the window, carries calls without bytes as script messages with the same answers', async () => {
    const bridge = await loadBridge('window');
    const fetchMock = mockFetch(200, '"/tmp/0190_x"');
    const answers = [
      { status: 200, body: '{"isComplete":true}' },
      { status: 500, body: '{"category":"database","message":"gone","recoverable":false}' },
      { status: 403, body: 'forbidden origin' },
      { status: 200, base64: 'AQID' },
    ];
    const postMessage = vi.fn(async (_message: { path: string; body: string }) => answers.shift()!);
    window.webkit = { messageHandlers: { qvIpc: { postMessage } } };

    await expect(bridge.invoke('check setup', { a: 1 })).resolves.toEqual({ isComplete: true });
    expect(postMessage).toHaveBeenLastCalledWith({ path: '/__ipc/check%20setup', body: '{"a":1}' });
    await expect(bridge.invoke('get_conversation', { id: 'x' })).rejects.toEqual({
      category: 'database',
      message: 'gone',
      recoverable: false,
    });
    await expect(bridge.invoke('get_conversation', { id: 'x' })).rejects.toThrow(/not JSON \(status 403\)/);
    await expect(bridge.invoke('fs.read_file', { path: 'a.png' })).resolves.toEqual(new Uint8Array([1, 2, 3]));
    expect(fetchMock).not.toHaveBeenCalled();

    await bridge.invoke('save_temp_file', { fileName: 'x', fileData: new Uint8Array([1]) });
    expect(sentRequest(fetchMock).url).toBe('/__ipc/save_temp_file');
    expect(postMessage).toHaveBeenCalledTimes(4);
  });

  it('accepts an ArrayBuffer as a byte argument', async () => {
    const bridge = await loadBridge('loopback');
    const fetchMock = mockFetch(200, 'null');
    await bridge.invoke('save_temp_file', { fileName: 'x', fileData: new Uint8Array([7, 8]).buffer });
    const { init, headers } = sentRequest(fetchMock);
    expect(headers.get('X-Qv-Bytes-Key')).toBe('fileData');
    expect([...new Uint8Array(await new Response(init.body).arrayBuffer())]).toEqual([7, 8]);
  });
});

describe('listen, window transport', () => {
  it('dispatches parsed payloads by name until unlistened', async () => {
    const bridge = await loadBridge('window');
    const first = vi.fn();
    const second = vi.fn();
    const unlistenFirst = await bridge.listen('download-progress', first);
    await bridge.listen('download-progress', second);
    const other = vi.fn();
    await bridge.listen('tray-new-chat', other);

    window.__qvEvent!('download-progress', '{"downloaded":5,"total":10}');
    expect(first).toHaveBeenCalledWith({ event: 'download-progress', payload: { downloaded: 5, total: 10 } });
    expect(second).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();

    unlistenFirst();
    unlistenFirst();
    window.__qvEvent!('download-progress', 'null');
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenLastCalledWith({ event: 'download-progress', payload: null });
  });

  it('keeps delivering when one listener throws or a payload is not JSON', async () => {
    const bridge = await loadBridge('window');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const good = vi.fn();
    await bridge.listen('llama-server-crashed', () => {
      throw new Error('boom');
    });
    await bridge.listen('llama-server-crashed', good);

    window.__qvEvent!('llama-server-crashed', '{"exit_code":null}');
    expect(good).toHaveBeenCalledWith({ event: 'llama-server-crashed', payload: { exit_code: null } });

    window.__qvEvent!('llama-server-crashed', '{broken');
    expect(good).toHaveBeenCalledTimes(1);
    expect(errors).toHaveBeenCalledTimes(3);
  });

  it('refuses to listen outside the shell', async () => {
    const bridge = await loadBridge(null);
    await expect(bridge.listen('tray-new-chat', () => undefined)).rejects.toBeInstanceOf(Error);
  });
});

class FakeEventSource extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;
  static instances: FakeEventSource[] = [];
  readyState = FakeEventSource.CONNECTING;
  closed = false;

  constructor(readonly url: string) {
    super();
    FakeEventSource.instances.push(this);
  }

  open(): void {
    this.readyState = FakeEventSource.OPEN;
    this.dispatchEvent(new Event('open'));
  }

  fail(): void {
    this.readyState = FakeEventSource.CLOSED;
    this.dispatchEvent(new Event('error'));
  }

  emit(name: string, data: string): void {
    this.dispatchEvent(new MessageEvent(name, { data }));
  }

  close(): void {
    this.readyState = FakeEventSource.CLOSED;
    this.closed = true;
  }
}

describe('listen, loopback transport', () => {
  beforeEach(() => {
    FakeEventSource.instances = [];
    vi.stubGlobal('EventSource', FakeEventSource);
  });

  it('shares one event stream, resolves once it is open and closes it with the last listener', async () => {
    const bridge = await loadBridge('loopback');
    const progress = vi.fn();
    const tray = vi.fn();

    let settled = false;
    const pending = bridge.listen('download-progress', progress).then((fn) => {
      settled = true;
      return fn;
    });
    await Promise.resolve();
    expect(settled).toBe(false);
    expect(FakeEventSource.instances).toHaveLength(1);
    const source = FakeEventSource.instances[0]!;
    expect(source.url).toBe('/__events');

    source.open();
    const unlistenProgress = await pending;
    const unlistenTray = await bridge.listen('tray-new-chat', tray);
    expect(FakeEventSource.instances).toHaveLength(1);

    source.emit('download-progress', '{"percentage":50}');
    source.emit('tray-new-chat', 'null');
    expect(progress).toHaveBeenCalledWith({ event: 'download-progress', payload: { percentage: 50 } });
    expect(tray).toHaveBeenCalledWith({ event: 'tray-new-chat', payload: null });

    unlistenProgress();
    source.emit('download-progress', '{"percentage":60}');
    expect(progress).toHaveBeenCalledTimes(1);
    expect(source.closed).toBe(false);

    unlistenTray();
    expect(source.closed).toBe(true);
  });

  it('rejects when the stream cannot be opened, and a later listen opens a new one', async () => {
    const bridge = await loadBridge('loopback');
    const pending = bridge.listen('tray-new-chat', () => undefined);
    FakeEventSource.instances[0]!.fail();
    await expect(pending).rejects.toThrow(/__events/);

    const handler = vi.fn();
    const next = bridge.listen('tray-new-chat', handler);
    expect(FakeEventSource.instances).toHaveLength(2);
    const source = FakeEventSource.instances[1]!;
    source.open();
    await next;
    source.emit('tray-new-chat', '1');
    expect(handler).toHaveBeenCalledTimes(1);
  });
});

describe('the loopback shell token', () => {
  beforeEach(() => {
    FakeEventSource.instances = [];
    vi.stubGlobal('EventSource', FakeEventSource);
    window.sessionStorage.clear();
  });
  afterEach(() => {
    window.sessionStorage.clear();
    window.history.replaceState(null, '', '/');
  });

  it('takes the token out of the address, keeps it for the tab and sends it with calls and the event stream', async () => {
    window.history.replaceState({ kept: 1 }, '', '/chat/1?x=1&token=t0k%2Ben#end');
    const bridge = await loadBridge('loopback');
    expect(window.location.pathname + window.location.search + window.location.hash).toBe('/chat/1?x=1#end');
    expect(window.history.state).toEqual({ kept: 1 });
    expect(bridge.needsShellAddress()).toBe(false);

    const fetchMock = mockFetch(200, 'null');
    await bridge.invoke('run_setup');
    expect(sentRequest(fetchMock).headers.get('X-Qv-Token')).toBe('t0k+en');
    const bytes = mockFetch(200, 'null');
    await bridge.invoke('save_temp_file', { fileName: 'a.pdf', fileData: new Uint8Array([1]) });
    expect(sentRequest(bytes).headers.get('X-Qv-Token')).toBe('t0k+en');
    expect(sentRequest(bytes).headers.get('X-Qv-Bytes-Key')).toBe('fileData');

    void bridge.listen('tray-new-chat', () => undefined);
    expect(FakeEventSource.instances[0]!.url).toBe('/__events?token=t0k%2Ben');

    // A reload: a fresh module, the address without the token, the tab's storage kept.
    const reloaded = await loadBridge('loopback');
    expect(reloaded.needsShellAddress()).toBe(false);
    const again = mockFetch(200, 'null');
    await reloaded.invoke('run_setup');
    expect(sentRequest(again).headers.get('X-Qv-Token')).toBe('t0k+en');
  });

  it('asks for the address in a tab without the token, and never in the window', async () => {
    window.history.replaceState(null, '', '/');
    expect((await loadBridge('loopback')).needsShellAddress()).toBe(true);

    window.history.replaceState(null, '', '/?token=w');
    const windowBridge = await loadBridge('window');
    expect(windowBridge.needsShellAddress()).toBe(false);
    // The window's own address is left alone and its calls carry no token.
    expect(window.location.search).toBe('?token=w');
    const fetchMock = mockFetch(200, 'null');
    await windowBridge.invoke('save_temp_file', { fileName: 'a.pdf', fileData: new Uint8Array([1]) });
    expect(sentRequest(fetchMock).headers.get('X-Qv-Token')).toBeNull();
    expect(window.sessionStorage.length).toBe(0);
  });
});
