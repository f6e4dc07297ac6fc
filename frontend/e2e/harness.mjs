// End-to-end harness: starts the native program's loopback shell in a throw-away home and
// drives Debian's Chromium against it through playwright-core (no browser download).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { createInterface } from 'node:readline';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';
import ts from 'typescript';

export const kChromiumPath = process.env.CHROMIUM_BIN || '/usr/bin/chromium';

// Playwright gives every launch a fresh temporary profile (--user-data-dir) of its own and
// refuses one in the arguments, so it is not listed here.
export const kChromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const kReadyLine = /^Quorvanta loopback shell: (http:\/\/127\.0\.0\.1:(\d+))\/\?token=(\S+)$/;
const kKeptLines = 200;

/** The program under test, or undefined when QUORVANTA_BIN is not set. */
/** A port free on 127.0.0.1 a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

export function quorvantaBin() {
  return process.env.QUORVANTA_BIN || undefined;
}

export const kSkipReason =
  'QUORVANTA_BIN is not set: point it at the built quorvanta program to run the end-to-end tests';

// The suite, or without the program one skipped test that shows the reason.
export const suite = quorvantaBin() ? describe : (name) => it(name, { skip: kSkipReason }, () => undefined);

function keepTail(lines, line) {
  lines.push(line);
  if (lines.length > kKeptLines) lines.shift();
}

function waitForExit(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

function withTimeout(promise, ms, onTimeout) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(onTimeout()), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

/**
 * Starts `$QUORVANTA_BIN --loopback` with HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and TMPDIR in
 * a new temporary folder (or `root`, the folder of an earlier run, to start again on its data)
 * and waits for its address line; `bin` runs another copy of the program instead. Resolves with {url, origin, port, token, dataDir, dirs,
 * output(), stop(), addressAt(n)}; dataDir is the app data dir. stop() sends SIGTERM, waits for the exit,
 * removes the folder unless called with {keep: true}, and fails unless the status is 0.
 */
export async function startShell({ args = [], env = {}, startTimeoutMs = 30_000, root: reuse, bin: program } = {}) {
  const bin = program ?? quorvantaBin();
  if (!bin) throw new Error(kSkipReason);

  const root = reuse ?? mkdtempSync(`${tmpdir()}/qv-e2e-`);
  const dirs = {
    root,
    home: `${root}/home`,
    data: `${root}/data`,
    config: `${root}/config`,
    tmp: `${root}/tmp`,
  };
  for (const dir of [dirs.home, dirs.data, dirs.config, dirs.tmp]) mkdirSync(dir, { recursive: true });

  const child = spawn(bin, ['--loopback', ...args], {
    env: {
      ...process.env,
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      TMPDIR: dirs.tmp,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const stdout = [];
  const stderr = [];
  const output = () => [...stdout.map((l) => `out| ${l}`), ...stderr.map((l) => `err| ${l}`)].join('\n');
  // Both pipes are drained for the child's whole life so it never blocks on a full pipe.
  createInterface({ input: child.stderr }).on('line', (line) => keepTail(stderr, line));
  const lines = createInterface({ input: child.stdout });
  const exited = waitForExit(child);

  // Every address line: a restarted program (the same process after exec) prints its own.
  const addresses = [];
  const addressWaiters = [];
  const ready = new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      keepTail(stdout, line);
      const match = kReadyLine.exec(line);
      if (!match) return;
      const address = {
        url: match[0].slice(match[0].indexOf('http')),
        origin: match[1],
        port: Number(match[2]),
        token: match[3],
      };
      addresses.push(address);
      for (const waiter of addressWaiters.splice(0)) waiter();
      resolve(address);
    });
    child.once('error', reject);
    exited.then(({ code, signal }) =>
      reject(new Error(`quorvanta exited before it was ready (status ${code}, signal ${signal})\n${output()}`)),
    );
  });

  let address;
  try {
    address = await withTimeout(
      ready,
      startTimeoutMs,
      () => new Error(`quorvanta printed no address line within ${startTimeoutMs} ms\n${output()}`),
    );
  } catch (error) {
    child.kill('SIGKILL');
    await exited;
    if (!reuse) rmSync(root, { recursive: true, force: true });
    throw error;
  }

  let stopped;
  const stop = async ({ timeoutMs = 15_000, keep = false } = {}) => {
    stopped ??= (async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      let result;
      try {
        result = await withTimeout(
          exited,
          timeoutMs,
          () => new Error(`quorvanta did not exit within ${timeoutMs} ms of SIGTERM`),
        );
      } catch (error) {
        child.kill('SIGKILL');
        await exited;
        throw new Error(`${error.message}\n${output()}`, { cause: error });
      } finally {
        if (!keep) rmSync(root, { recursive: true, force: true });
      }
      if (result.code !== 0) {
        throw new Error(`quorvanta exited with status ${result.code} (signal ${result.signal})\n${output()}`);
      }
      return result;
    })();
    return stopped;
  };

  /** The address line number `n` (0 the first), once printed. */
  const addressAt = (n, timeoutMs = 30_000) => {
    const reached = new Promise((resolve) => {
      const check = () => (addresses.length > n ? resolve(addresses[n]) : addressWaiters.push(check));
      check();
    });
    return withTimeout(
      reached,
      timeoutMs,
      () => new Error(`quorvanta printed no address line ${n} within ${timeoutMs} ms\n${output()}`),
    );
  };

  return { ...address, pid: child.pid, dataDir: `${dirs.data}/app.quorvanta`, dirs, output, stop, addressAt };
}

/** Launches Debian's Chromium headless with a fresh temporary profile. */
export function launchBrowser() {
  return chromium.launch({ executablePath: kChromiumPath, args: kChromiumArgs, headless: true });
}

/**
 * Opens the shell's page in a new browser context and records everything that would show a
 * broken page: CSP violations (event and console), console errors and uncaught exceptions.
 * `beforeLoad(page)` runs before the page is loaded (to install a fake clock, for example).
 */
export async function openPage(browser, shell, { beforeLoad } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await beforeLoad?.(page);
  const problems = { csp: [], consoleErrors: [], pageErrors: [] };
  await page.exposeFunction('__qvReportViolation', (v) => problems.csp.push(v));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__qvReportViolation({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
    });
  });
  page.on('console', (msg) => {
    const text = msg.text();
    if (/Content[- ]Security[- ]Policy/i.test(text)) problems.csp.push({ console: text });
    else if (msg.type() === 'error') problems.consoleErrors.push(text);
  });
  page.on('pageerror', (error) => problems.pageErrors.push(String(error)));
  await page.goto(shell.url, { waitUntil: 'load' });
  return { context, page, problems };
}

/**
 * Starts the shell, launches Chromium and opens the page with the bridge installed.
 * Answers {shell, browser, opened, close}; close() ends the browser and the shell.
 */
export async function startBridgedPage(shellOptions) {
  const shell = await startShell(shellOptions);
  let browser;
  try {
    browser = await launchBrowser();
    const opened = await openPage(browser, shell);
    await installBridge(opened.page);
    const close = async () => {
      await browser.close();
      await shell.stop();
    };
    return { shell, browser, opened, close };
  } catch (error) {
    await browser?.close();
    await shell.stop().catch(() => undefined);
    throw error;
  }
}

const kBridgeSource = new URL('../src/lib/bridge.ts', import.meta.url);

// The page's bridge module compiled from its source, as an expression that yields its exports.
function bridgeScript() {
  const source = readFileSync(kBridgeSource, 'utf8');
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  if (/^\s*import\b/m.test(outputText)) throw new Error('bridge.ts must stay free of imports');
  const body = outputText.replace(/^export /gm, '');
  return `(() => {\n${body}\nreturn { invoke, listen, isInShell };\n})()`;
}

/**
 * Puts the page's real bridge module on window.__qvBridge, so tests call the same invoke and
 * listen the app uses, against the shell marker the native side served. DevTools evaluation
 * is not subject to the page's policy, so the page's own CSP stays untouched.
 */
export async function installBridge(page) {
  await page.evaluate(`window.__qvBridge = ${bridgeScript()}`);
}

/**
 * Calls invoke(command, args) through the page's bridge and reports how it ended:
 * {ok: true, value} on success, {ok: false, value} with the rejection value otherwise
 * ({pageError: message} when the page itself threw an Error).
 */
export function invokeInPage(page, command, args) {
  return page.evaluate(
    ([cmd, a]) =>
      window.__qvBridge.invoke(cmd, a).then(
        (value) => ({ ok: true, value }),
        (value) => ({ ok: false, value: value instanceof Error ? { pageError: value.message } : value }),
      ),
    [command, args],
  );
}

const kFakeLlamaServer = fileURLToPath(new URL('../../tests/fakes/fake_llama_server.py', import.meta.url));

/**
 * Copies the program under test to "<work>/bin/quorvanta" with the fake llama-server beside it
 * (where the program looks for its server) and answers the copy's path.
 */
export function programWithFakeServer(work) {
  const source = quorvantaBin();
  if (!source) throw new Error(kSkipReason);
  const bin = `${work}/bin/quorvanta`;
  mkdirSync(`${work}/bin/llama-server`, { recursive: true });
  copyFileSync(source, bin);
  chmodSync(bin, 0o755);
  symlinkSync(kFakeLlamaServer, `${work}/bin/llama-server/llama-server`);
  return bin;
}

/**
 * A chat set-up behind the real server manager: a copy of the program with the fake
 * llama-server beside it (where the program looks for it), a model file, and the store saying
 * the wizard is done and that model is chosen (with `localConfig` as its stored settings, when
 * given). `script` is the fake's FAKE_LLAMA_SCRIPT; `env` is added to the program's environment;
 * `projector` puts a vision projector for the model among the downloaded models and pairs it;
 * `modelBytes` is the model file's content (the GGUF magic alone by default).
 * The fake binds 127.0.0.1:18081 (the only port the page may reach), so run such suites alone.
 * Answers {work, log, model, shell, browser, page(), problems(), openChat(options), call(command,
 * args), records(), chatRequests(), starts(), close()}: openChat closes the page open so far and opens "/"
 * anew in a fresh context (options as for openPage), with the bridge installed.
 */
export async function startFakeLlamaChat({
  script = {},
  env = {},
  localConfig,
  projector = false,
  modelBytes = 'GGUF',
} = {}) {
  const work = mkdtempSync(`${tmpdir()}/qv-chat-e2e-`);
  const log = `${work}/fake.jsonl`;
  const model = `${work}/models/tiny.gguf`;
  let shell;
  let browser;
  let opened;
  try {
    const bin = programWithFakeServer(work);
    mkdirSync(`${work}/models`);
    writeFileSync(model, modelBytes);
    shell = await startShell({ bin, env: { FAKE_LLAMA_LOG: log, FAKE_LLAMA_SCRIPT: JSON.stringify(script), ...env } });
    browser = await launchBrowser();
  } catch (error) {
    await browser?.close();
    await shell?.stop().catch(() => undefined);
    rmSync(work, { recursive: true, force: true });
    throw error;
  }

  const call = async (command, args) => {
    const answer = await invokeInPage(opened.page, command, args);
    if (!answer.ok) throw new Error(`${command} failed: ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
  const openChat = async (options) => {
    await opened?.context.close();
    opened = await openPage(browser, shell, options);
    await installBridge(opened.page);
    return opened.page;
  };
  // Only whole lines: the fake server may be half-way through writing the last one.
  const records = () =>
    readFileSync(log, 'utf8')
      .split('\n')
      .slice(0, -1)
      .filter(Boolean)
      .map((line) => JSON.parse(line));

  // The stored state is written before any page runs: the app writes its own stored state as it
  // starts (the server status refresh among it), which could land after ours.
  const storeSet = async (key, state) => {
    const answer = await fetch(`${shell.origin}/__ipc/store.set`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Qv-Token': shell.token },
      body: JSON.stringify({ path: 'settings.json', key, value: JSON.stringify(state) }),
    });
    if (!answer.ok) throw new Error(`store.set ${key} failed: ${answer.status} ${await answer.text()}`);
  };
  await storeSet('setup-storage', {
    state: { currentStep: 6, completed: true, skipped: false, useExternalModel: false },
    version: 1,
  });
  if (projector) {
    mkdirSync(`${shell.dataDir}/models`, { recursive: true });
    writeFileSync(`${shell.dataDir}/models/mmproj-tiny.gguf`, 'GGUF');
  }
  await storeSet('model-storage', {
    state: {
      llamaCppModelPath: model,
      isModelLoaded: true,
      ...(localConfig && { localConfig }),
      ...(projector && { mmprojPairs: { 'tiny.gguf': 'mmproj-tiny.gguf' } }),
    },
    version: 0,
  });
  await openChat();

  return {
    work,
    log,
    model,
    shell,
    browser,
    page: () => opened.page,
    problems: () => opened.problems,
    openChat,
    call,
    /** Everything the fake logged, in order. */
    records,
    /** The page's chat requests; the manager's own warm-up request carries no Origin. */
    chatRequests: () =>
      records().filter(
        (entry) =>
          entry.event === 'request' &&
          entry.method === 'POST' &&
          entry.path.endsWith('/chat/completions') &&
          Object.keys(entry.headers).some((name) => name.toLowerCase() === 'origin'),
      ),
    /** The fake's starts, one per process the manager launched. */
    starts: () => records().filter((entry) => entry.event === 'start'),
    close: async () => {
      try {
        await browser.close();
        await shell.stop();
      } finally {
        rmSync(work, { recursive: true, force: true });
      }
    },
  };
}

/**
 * Polls `check` (async) every 100 ms for up to `ms`, failing with `what`: from Node, since a
 * page-side wait takes the pending answer of an async check as true at once.
 */
export async function until(check, what, ms = 20_000) {
  const deadline = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
