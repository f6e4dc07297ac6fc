// Chats against the fake llama-server behind the real program's server manager: the first
// message, a message after the open chat was deleted, and every way a generation ends early (stop, time-out, crash, refusal, a send in
// another chat), then an answer's rendering and the suggestions' emoji. The page may only reach 127.0.0.1:18081 (its content
// security policy), so this suite binds that port and must run alone, under the port's lock:
// QUORVANTA_BIN=... flock /tmp/qv-18081.lock node --test e2e/chat.test.mjs
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, it } from 'node:test';

import { installBridge, startFakeLlamaChat, suite, until } from './harness.mjs';

const kTimeout = { timeout: 20_000 };
const kReply = 'Hello from the fake llama-server, streamed word by word.';
const kCounting = Array.from({ length: 60 }, (_, i) => `word${i + 1}`).join(' ');
const kQuickReply = 'A quick answer.';
const kMarkdown = [
  '| Fruit | Price |',
  '| --- | --- |',
  '| Apple | 3 |',
  '',
  '```js',
  'const answer = 42;',
  '```',
  '',
  '```mermaid',
  'graph TD',
  '  Start --> Finish',
  '```',
  '',
  '$$E = mc^2$$',
  '',
  'The apple costs $5 today.',
  '',
  'See [the docs](https://example.org/docs) and ![a remote picture](https://images.example.org/cat.png)',
].join('\n');
// Lists, a link and a quote, ending in a "[" never closed.
const kStyled = [
  '1. First',
  '2. Second',
  '',
  '- Apples',
  '- Pears',
  '',
  '> Quoted words',
  '',
  'See [the site](https://example.org/) or pick one of [the first, or the second',
].join('\n');
const kCrashMarker = '[Generation interrupted - server crashed]';
const kTimeoutMarker = '[Generation interrupted - server timeout]';

// Prompts pick the fake's behaviour for one request.
const kPrompts = {
  slow: 'Count slowly for me',
  quick: 'Quick question',
  overflow: 'This one overflows the context',
  markdown: 'Show me the formatting',
  styled: 'Style a list for me',
  crashEventFirst: 'Crash, telling the manager first',
  crashConnectionFirst: 'Crash, dropping the connection first',
  stall: 'Stall after a few words',
};
const kScript = {
  reply: kReply,
  chunk_ms: 700,
  when_prompt_has: {
    [kPrompts.slow]: { reply: kCounting, chunk_ms: 150 },
    [kPrompts.quick]: { reply: kQuickReply, chunk_ms: 20 },
    [kPrompts.overflow]: { context_overflow: true },
    [kPrompts.markdown]: { reply: kMarkdown, chunk_ms: 2 },
    [kPrompts.styled]: { reply: kStyled, chunk_ms: 2 },
    [kPrompts.crashEventFirst]: { reply: kCounting, chunk_ms: 100, crash_mid_stream: 4, crash_linger_ms: 5000 },
    [kPrompts.crashConnectionFirst]: { reply: kCounting, chunk_ms: 100, crash_mid_stream: 4 },
    [kPrompts.stall]: { reply: kCounting, chunk_ms: 50, stall: 3, stall_ms: 120_000 },
  },
};

suite('chats streamed from the local server', () => {
  let chat;
  const page = () => chat.page();

  before(async () => {
    chat = await startFakeLlamaChat({ script: kScript });
  });
  after(async () => {
    await chat?.close();
  });

  const chatId = () => page().getByTestId('chat-page').getAttribute('data-chat-id');
  const ready = () => page().locator('[data-testid="chat-page"][data-status="ready"]').waitFor(kTimeout);
  const lastResponse = () => page().getByTestId('response').last();

  async function send(text) {
    const input = page().getByPlaceholder('Message Quorvanta...');
    await input.waitFor(kTimeout);
    await input.fill(text);
    await input.press('Enter');
  }

  /** Opens a new chat from the sidebar (no reload, so a running generation goes on). */
  async function newChat() {
    const before = await chatId();
    await page().getByRole('button', { name: 'New Chat' }).click();
    await page().waitForFunction(
      (old) => {
        const id = document.querySelector('[data-testid="chat-page"]')?.getAttribute('data-chat-id');
        return id && id !== old;
      },
      before,
      kTimeout,
    );
    await page().getByPlaceholder('Message Quorvanta...').waitFor(kTimeout);
    return chatId();
  }

  /** The stored messages of a chat as [role, text] pairs. */
  async function stored(id) {
    const messages = await chat.call('load_messages', { conversationId: id });
    return messages.map((m) => [
      m.role,
      JSON.parse(m.parts)
        .map((part) => part.text)
        .join(''),
    ]);
  }

  /** Waits until the shown answer has at least `words` words of the counting reply. */
  async function waitForWords(words) {
    await lastResponse()
      .getByText(new RegExp(`\\bword${words}\\b`))
      .waitFor(kTimeout);
  }

  /** An interrupted answer: a non-empty start of the counting reply, then `marker` if given. */
  function assertPartial(text, marker) {
    const body = marker ? text.slice(0, -(marker.length + 2)) : text;
    if (marker) assert.equal(text.slice(body.length), `\n\n${marker}`);
    assert.ok(
      body.length > 0 && kCounting.startsWith(body) && body !== kCounting,
      `partial answer: ${JSON.stringify(text)}`,
    );
    assert.ok(!body.includes('[Generation interrupted'), `no marker: ${JSON.stringify(text)}`);
  }

  it('streams the first message, stores the conversation and both messages, and lists it', async () => {
    const input = page().getByPlaceholder('Message Quorvanta...');
    await input.waitFor(kTimeout);
    const id = await chatId();
    await page().getByText('How can I help you?').waitFor(kTimeout);
    // A second Enter at once, while the first send is still being stored, sends nothing more; the
    // box empties once the message is stored.
    await input.fill('Hello there, how are you?');
    await input.press('Enter');
    await input.press('Enter');
    await page().waitForFunction(
      () => document.querySelector('textarea[placeholder="Message Quorvanta..."]')?.value === '',
      null,
      kTimeout,
    );

    await page()
      .getByTestId('generating')
      .getByText('Generating')
      .waitFor({ ...kTimeout, state: 'attached' });
    // The new chat's greeting gives way to the question's row in the list.
    await page()
      .getByRole('article', { name: 'Your message' })
      .getByText('Hello there, how are you?')
      .waitFor(kTimeout);
    assert.equal(await page().getByText('How can I help you?').count(), 0);
    // The chat's row in the sidebar shows it at work.
    await page().getByTestId('chat-row-busy').waitFor(kTimeout);
    // The text grows: a first part shows while the answer is still being written.
    await page()
      .getByTestId('response')
      .getByText(/^Hello/)
      .waitFor(kTimeout);
    assert.notEqual(await page().getByTestId('response').innerText(), kReply);
    await ready();
    await page().getByTestId('response').getByText(kReply).waitFor(kTimeout);

    const sent = chat.chatRequests();
    assert.equal(sent.length, 1, 'exactly one chat request');
    const status = await chat.call('llama_server_status', {});
    const headers = Object.fromEntries(Object.entries(sent[0].headers).map(([k, v]) => [k.toLowerCase(), v]));
    assert.equal(headers.authorization, `Bearer ${status.api_key}`);
    const body = JSON.parse(sent[0].body);
    assert.deepEqual(Object.keys(body), [
      'model',
      'max_tokens',
      'temperature',
      'top_p',
      'frequency_penalty',
      'presence_penalty',
      'repeat_penalty',
      'messages',
      'stream',
    ]);
    // "Avoid Repetition" at its default.
    assert.equal(body.repeat_penalty, 1.15);
    assert.equal(body.model, 'local-model');
    assert.equal(body.stream, true);
    assert.equal(body.messages[0].role, 'system');
    assert.deepEqual(body.messages.slice(1), [{ role: 'user', content: 'Hello there, how are you?' }]);

    const conversation = await chat.call('get_conversation', { id });
    assert.equal(conversation.title, 'Hello there, how are you?');
    assert.deepEqual(await stored(id), [
      ['user', 'Hello there, how are you?'],
      ['assistant', kReply],
    ]);
    await page().locator(`[data-chat-id="${id}"]`).getByText('Hello there, how are you?').first().waitFor(kTimeout);

    // Reopened after a reload, the chat shows the stored pair.
    await page().goto(new URL(`/chat/${id}`, page().url()).href, { waitUntil: 'load' });
    await installBridge(page());
    await page().getByTestId('response').getByText(kReply).waitFor(kTimeout);
    await page()
      .getByRole('article', { name: 'Your message' })
      .getByText('Hello there, how are you?')
      .waitFor(kTimeout);
  });

  it('sends the server nothing while the message is typed, and one chat request on Enter', async () => {
    await chat.openChat();
    const input = page().getByPlaceholder('Message Quorvanta...');
    await input.waitFor(kTimeout);
    const since = chat.records().length;
    const sent = chat.chatRequests().length;
    // The page's requests carry an Origin; the manager's own do not.
    const fromPage = () =>
      chat
        .records()
        .slice(since)
        .filter(
          (entry) =>
            entry.event === 'request' && Object.keys(entry.headers).some((name) => name.toLowerCase() === 'origin'),
        )
        .map((entry) => `${entry.method} ${entry.path}`);
    await input.pressSequentially(kPrompts.quick, { delay: 20 });
    // Time for a request made at the first key to have been logged.
    await page().waitForTimeout(300);
    assert.deepEqual(fromPage(), []);
    await input.press('Enter');
    await lastResponse().getByText(kQuickReply).waitFor(kTimeout);
    await ready();
    assert.equal(chat.chatRequests().length, sent + 1);
  });

  it('stores the next message after the open chat is deleted, as the conversation again titled after it', async () => {
    const id = await newChat();
    await send(kPrompts.quick);
    await lastResponse().getByText(kQuickReply).waitFor(kTimeout);
    await ready();
    const row = page()
      .getByTestId('chat-row')
      .and(page().locator(`[data-chat-id="${id}"]`));
    await row.getByRole('button', { name: 'More' }).click();
    await page().getByRole('menuitem', { name: 'Delete' }).click();
    await page().getByRole('alertdialog').getByRole('button', { name: 'Continue' }).click();
    await page().getByText('Chat deleted successfully').waitFor(kTimeout);
    assert.equal(await chat.call('get_conversation', { id }), null);
    assert.equal(await row.count(), 0);

    // The page stays on the deleted chat; the next message starts it afresh, titled after it.
    const again = `${kPrompts.quick}, asked after the delete`;
    await send(again);
    const asked = page().getByRole('article', { name: 'Your message' });
    await asked.getByText(again).waitFor(kTimeout);
    assert.equal(await asked.count(), 1, 'the deleted messages leave the page with the next send');
    await lastResponse().getByText(kQuickReply).waitFor(kTimeout);
    await ready();
    assert.equal((await chat.call('get_conversation', { id }))?.title, again);
    assert.deepEqual(await stored(id), [
      ['user', again],
      ['assistant', kQuickReply],
    ]);
    await row.getByText(again).waitFor(kTimeout);
    assert.ok(
      !chat.problems().consoleErrors.some((line) => line.includes('Failed to save message')),
      'every save succeeded',
    );

    await page().goto(new URL(`/chat/${id}`, page().url()).href, { waitUntil: 'load' });
    await installBridge(page());
    await page().getByRole('article', { name: 'Your message' }).getByText(again).waitFor(kTimeout);
    assert.equal(await page().getByTestId('response').count(), 1);
  });

  it('keeps the partial answer without marker when the user stops', async () => {
    const id = await newChat();
    await send(kPrompts.slow);
    await waitForWords(3);
    await page().getByRole('button', { name: 'Stop' }).click();
    await ready();

    const messages = await stored(id);
    assert.deepEqual(
      messages.map(([role]) => role),
      ['user', 'assistant'],
    );
    assertPartial(messages[1][1]);
    assert.equal((await lastResponse().innerText()).trim(), messages[1][1]);
  });

  it('reports a context overflow and stores only the user message', async () => {
    const id = await newChat();
    const before = chat.chatRequests().length;
    await send(kPrompts.overflow);
    await page().getByText('Context limit exceeded').waitFor(kTimeout);
    await ready();
    assert.equal(chat.chatRequests().length, before + 1, 'a refused request is not retried');
    assert.deepEqual(await stored(id), [['user', kPrompts.overflow]]);
    assert.equal(await page().getByTestId('response').count(), 0);
  });

  it('keeps a message the input checks refuse in the box, and sends nothing', async () => {
    const id = await newChat();
    const before = chat.chatRequests().length;
    const long = `Too long ${'x'.repeat(500_000)}`;
    const input = page().getByPlaceholder('Message Quorvanta...');
    await input.fill(long);
    await input.press('Enter');
    await page()
      .locator('[data-sonner-toast]')
      .filter({ hasText: 'Message too long (max 500,000 characters)' })
      .first()
      .waitFor(kTimeout);
    await page().waitForTimeout(300);
    assert.equal((await input.inputValue()).length, long.length, 'the refused text stays in the box');
    assert.equal(chat.chatRequests().length, before);
    assert.equal(await chat.call('get_conversation', { id }), null);
    await input.fill('');
  });

  it("stops chat A's generation when chat B sends, keeping A's partial answer", async () => {
    const a = await newChat();
    await send(kPrompts.slow);
    await waitForWords(2);
    const b = await newChat();
    await send(kPrompts.quick);
    await lastResponse().getByText(kQuickReply).waitFor(kTimeout);
    await ready();

    assert.deepEqual(await stored(b), [
      ['user', kPrompts.quick],
      ['assistant', kQuickReply],
    ]);
    const inA = await stored(a);
    assert.deepEqual(
      inA.map(([role]) => role),
      ['user', 'assistant'],
    );
    assertPartial(inA[1][1]);
    // Back in chat A, its partial answer is shown.
    await page().locator(`[data-chat-id="${a}"]`).first().click();
    await page().locator(`[data-testid="chat-page"][data-chat-id="${a}"]`).waitFor(kTimeout);
    await lastResponse().getByText(inA[1][1]).waitFor(kTimeout);
  });

  // A crash saves the partial answer once with the crash marker, whichever the page sees first:
  // the manager's crash event, or the dropped connection. "Restart" brings the server back once.
  const kCrashSeen = '[useCrashRecovery] Server crashed during streaming';
  const kFailureSeen = '[useLlamaServerChat] Error:';
  for (const [order, prompt, seen] of [
    ['the crash event before the dropped connection', kPrompts.crashEventFirst, [kCrashSeen]],
    ['the dropped connection before the crash event', kPrompts.crashConnectionFirst, [kFailureSeen, kCrashSeen]],
  ]) {
    it(`saves one answer with the crash marker and restarts once: ${order}`, async () => {
      const id = await newChat();
      const startsBefore = chat.starts().length;
      const errorsBefore = chat.problems().consoleErrors.length;
      await send(prompt);
      const toast = page().locator('[data-sonner-toast]').filter({ hasText: 'AI server crashed' });
      await toast.waitFor(kTimeout);
      await toast.getByRole('button', { name: 'Restart' }).click();
      await page().getByPlaceholder('Message Quorvanta...').waitFor(kTimeout);
      await ready();

      const messages = await stored(id);
      assert.deepEqual(
        messages.map(([role]) => role),
        ['user', 'assistant'],
      );
      assertPartial(messages[1][1], kCrashMarker);
      // The page's own log shows which end it saw first.
      const logged = chat.problems().consoleErrors.slice(errorsBefore);
      assert.deepEqual(
        logged.map((line) => [kCrashSeen, kFailureSeen].find((start) => line.startsWith(start))).filter(Boolean),
        seen,
      );
      await lastResponse().getByText(kCrashMarker).waitFor(kTimeout);
      const status = await chat.call('llama_server_status', {});
      assert.equal(status.running, true);
      assert.equal(chat.starts().length, startsBefore + 1, 'one new server process');

      // The restarted server answers.
      await send(kPrompts.quick);
      await lastResponse().getByText(kQuickReply).waitFor(kTimeout);
      await ready();
      assert.equal(chat.starts().length, startsBefore + 1);
      assert.deepEqual((await stored(id)).slice(2), [
        ['user', kPrompts.quick],
        ['assistant', kQuickReply],
      ]);
    });
  }

  it('renders an answer with a table, code, a diagram and maths, fetching nothing remote and following no link', async () => {
    const id = await newChat();
    // Every request the page asks for, and how it ended: "csp" when the page's policy refused it
    // before it left the browser.
    const requested = new Map();
    const onRequest = (request) => requested.set(request, 'pending');
    const onFailed = (request) => requested.set(request, request.failure()?.errorText ?? 'failed');
    const onFinished = (request) => requested.set(request, 'finished');
    page().on('request', onRequest);
    page().on('requestfailed', onFailed);
    page().on('requestfinished', onFinished);
    const cspBefore = chat.problems().csp.length;
    try {
      await send(kPrompts.markdown);
      await ready();
      const answer = lastResponse();
      await answer.locator('table').getByText('Apple').waitFor(kTimeout);
      await answer.locator('pre').getByText('const answer = 42;').waitFor(kTimeout);
      // The code block's controls come with its highlighted form, which can follow its plain text.
      for (const control of ['Copy table', 'Download table', 'Copy Code', 'Download file']) {
        await answer.locator(`button[title="${control}"]`).first().waitFor(kTimeout);
      }
      await answer.locator('svg').filter({ hasText: 'Finish' }).first().waitFor(kTimeout);
      // Typeset: KaTeX's own markup survives, and the source shows only inside its MathML.
      await answer.locator('.katex .katex-html').waitFor(kTimeout);
      assert.equal(await answer.locator('.katex').count(), 1, 'only the $$ formula is maths');
      assert.equal(await answer.locator('.katex annotation').textContent(), 'E = mc^2');
      await answer.getByText('The apple costs $5 today.').waitFor(kTimeout);
      await answer.getByRole('img', { name: 'a remote picture' }).waitFor({ ...kTimeout, state: 'attached' });

      const url = page().url();
      await answer.getByRole('link', { name: 'the docs' }).click();
      await page().waitForTimeout(500);
      assert.equal(page().url(), url, 'a link click never navigates the page');
      // The system opener gets the address through a bridge call, which a busy machine delays.
      await until(() => /https:\/\/example\.org\/docs/.test(chat.shell.output()), 'the link handed to the opener');
    } finally {
      page().off('request', onRequest);
      page().off('requestfailed', onFailed);
      page().off('requestfinished', onFinished);
    }
    // The remote picture is asked for (the renderer allows any address) and refused by the
    // page's policy: nothing reaches another host.
    const local = [new URL(chat.shell.url).origin, 'http://127.0.0.1:18081'];
    const remote = [...requested]
      .map(([request, end]) => [request.url(), end])
      .filter(([url]) => !/^(data|blob):/.test(url) && !local.includes(new URL(url).origin));
    assert.ok(remote.length > 0, 'the picture is asked for');
    assert.deepEqual(
      [...new Set(remote.map(([url, end]) => `${end} ${url}`))],
      ['csp https://images.example.org/cat.png'],
    );
    // The policy's only refusal (its event, and the console's report of it) is that picture.
    const refused = chat.problems().csp.slice(cspBefore);
    assert.ok(refused.some((v) => v.directive === 'img-src' && v.blocked === 'https://images.example.org/cat.png'));
    for (const v of refused) assert.match(v.blocked ?? v.console, /https:\/\/images\.example\.org\/cat\.png/);
    assert.equal((await stored(id))[1][1], kMarkdown);
  });

  it("styles an answer's lists, links and quotes, and shows a finished answer's unclosed bracket as written", async () => {
    await newChat();
    await send(kPrompts.styled);
    await ready();
    const answer = lastResponse();
    await answer.locator('blockquote').waitFor(kTimeout);
    // The streamed answer's subtree is replaced by the finished one's, and a detached element
    // has no computed style: read again until the read came from a connected answer.
    const readStyles = () =>
      answer.evaluate((element) => {
        if (!element.isConnected || !element.querySelector('blockquote')) return null;
        const style = (selector) => getComputedStyle(element.querySelector(selector));
        return {
          ol: style('ol').listStyleType,
          ul: style('ul').listStyleType,
          link: style('a').textDecorationLine,
          quote: `${style('blockquote').borderLeftStyle} ${style('blockquote').borderLeftWidth}`,
        };
      });
    let styles = null;
    await until(async () => (styles = await readStyles()) !== null && styles.ol !== '', 'the answer styled');
    assert.deepEqual(styles, { ol: 'decimal', ul: 'disc', link: 'underline', quote: 'solid 4px' });
    // The streamed answer completes the open bracket into a link (which is blocked); once the
    // answer has finished, its text shows as written.
    let text = '';
    await until(
      async () => (text = await answer.innerText()).endsWith('or pick one of [the first, or the second'),
      "the finished answer's text as written",
    ).catch(() => assert.fail(`the finished answer shows ${JSON.stringify(text)}`));
    assert.ok(!text.includes('[blocked]'), JSON.stringify(text));
  });

  it("shows the suggestions' emoji in colour", async () => {
    await newChat();
    const suggestion = page().getByRole('button', { name: 'Use suggestion: 🌍 Quiz me on world capitals' });
    await suggestion.waitFor(kTimeout);
    // The emoji drawn in the suggestion's own font: a colour glyph, not an empty box.
    const colours = await suggestion.evaluate((button) => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 64;
      const context = canvas.getContext('2d');
      context.font = `48px ${getComputedStyle(button).fontFamily}`;
      context.textBaseline = 'top';
      context.fillText('🌍', 4, 4);
      const { data } = context.getImageData(0, 0, 64, 64);
      let coloured = 0;
      for (let i = 0; i < data.length; i += 4) {
        const [r, g, b, a] = data.slice(i, i + 4);
        if (a > 128 && Math.max(r, g, b) - Math.min(r, g, b) > 60) coloured += 1;
      }
      return coloured;
    });
    assert.ok(colours > 200, `coloured pixels: ${colours}`);
  });

  // Last: the fake clock belongs to a page of its own.
  it('times out after 60 s without a chunk and keeps the partial answer with the time-out marker', async () => {
    await chat.openChat({ beforeLoad: (p) => p.clock.install() });
    await page().getByPlaceholder('Message Quorvanta...').waitFor(kTimeout);
    const id = await chatId();
    await send(kPrompts.stall);
    await waitForWords(3);
    await page().clock.fastForward(60_000);
    await page().locator('[data-sonner-toast]').filter({ hasText: 'Generation timed out' }).waitFor(kTimeout);
    await ready();

    const messages = await stored(id);
    assert.deepEqual(
      messages.map(([role]) => role),
      ['user', 'assistant'],
    );
    assertPartial(messages[1][1], kTimeoutMarker);
    await lastResponse().getByText(kTimeoutMarker).waitFor(kTimeout);
  });
});

// A model trained for a smaller context than the one configured: the server caps it, the native
// status says so, and the page budgets its requests against that, so a long first answer does
// not make every later message fail.
suite('a model whose own context is smaller than the configured one', () => {
  let chat;
  const kLongAnswer = Array.from({ length: 1200 }, (_, i) => `story${i}`).join(' ');
  const kSecondAnswer = 'A short second answer.';

  before(async () => {
    chat = await startFakeLlamaChat({
      script: {
        n_ctx_train: 2048,
        reply: kLongAnswer,
        chunk_ms: 0,
        when_prompt_has: { second: { reply: kSecondAnswer } },
      },
      localConfig: { numCtx: 128000, maxTokens: 2048 },
    });
  });
  after(async () => {
    await chat?.close();
  });

  it('answers the message after a long first answer, sending only what fits', async () => {
    const page = chat.page();
    const input = page.getByPlaceholder('Message Quorvanta...');
    await input.waitFor(kTimeout);
    const id = await page.getByTestId('chat-page').getAttribute('data-chat-id');
    await input.fill('Tell me a long story');
    await input.press('Enter');
    await page
      .getByTestId('response')
      .getByText(/story1199$/)
      .waitFor(kTimeout);
    await page.locator('[data-testid="chat-page"][data-status="ready"]').waitFor(kTimeout);
    assert.equal((await chat.call('llama_server_status', {})).ctx_size, 2048);

    // Read back to the start of the long answer: the own next message and its answer still come
    // into view.
    await page.getByTestId('message-list').hover();
    await page.mouse.wheel(0, -100_000);
    await page.getByRole('button', { name: 'Scroll to bottom' }).waitFor(kTimeout);
    await input.fill('And a second question');
    await input.press('Enter');
    await page.getByTestId('response').nth(1).getByText(kSecondAnswer).waitFor(kTimeout);
    await page.getByRole('button', { name: 'Scroll to bottom' }).waitFor({ state: 'hidden', ...kTimeout });
    const sent = chat.chatRequests().map((request) => JSON.parse(request.body).messages.map((m) => m.role));
    assert.deepEqual(
      sent,
      [
        ['system', 'user'],
        ['system', 'user'],
      ],
      'the long answer no longer fits the 2,048-token context and stays out of the second request',
    );
    const messages = await chat.call('load_messages', { conversationId: id });
    assert.deepEqual(
      messages.map((m) => m.role),
      ['user', 'assistant', 'user', 'assistant'],
    );
  });
});

suite('a file that is not a model', () => {
  let chat;

  before(async () => {
    chat = await startFakeLlamaChat({ modelBytes: 'These are my notes, not a model.\n' });
  });
  after(async () => {
    await chat?.close();
  });

  it('is refused with a clear text before any server starts', async () => {
    await chat.page().getByText('The file is not a GGUF model').first().waitFor(kTimeout);
    assert.ok(!existsSync(chat.log) || chat.starts().length === 0, 'no server was started');
    assert.equal((await chat.call('llama_server_status', {})).running, false);
  });
});
