// Attachments and the context meter against the fake llama-server behind the real program: images
// and documents picked through the scripted dialog, one send to a vision model whose request
// carries every document's block and the images, images left out for a model that cannot see,
// documents carried on through the history, a PDF without text, the extraction's rate limit, the
// temporary uploads removed again, and the meter's states as a long text is typed. Binds
// 127.0.0.1:18081 like every chat suite: run it alone, under the port's lock.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, it } from 'node:test';

import { docx, textPdf, xlsx } from './documents.mjs';
import { startFakeLlamaChat, suite } from './harness.mjs';

const kTimeout = { timeout: 20_000 };
// A 1 x 1 PNG.
const kPng = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

/** The folder of one suite's files and its dialog script, both written before the program starts. */
async function makeFiles(files, answers) {
  const dir = mkdtempSync(join(tmpdir(), 'qv-attach-'));
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), await bytes);
  const path = (name) => join(dir, name);
  writeFileSync(path('dialogs.json'), JSON.stringify(answers.map((answer) => answer && answer.map(path))));
  return { dir, path };
}

function chatPage(chat) {
  const page = () => chat.page();
  const toast = (text) => page().locator('[data-sonner-toast]').filter({ hasText: text }).first();
  const box = () => page().getByPlaceholder('Message Quorvanta...');
  const ready = () => page().locator('[data-testid="chat-page"][data-status="ready"]').waitFor(kTimeout);
  /** The last user message's content of the page's requests, and how many requests came before it. */
  const lastUserContent = (skip) => {
    const requests = chat.chatRequests();
    assert.ok(requests.length > skip, `no new chat request after ${skip}`);
    const body = JSON.parse(requests.at(-1).body);
    return body.messages.at(-1).content;
  };
  const waitForRequests = async (count) => {
    const deadline = Date.now() + kTimeout.timeout;
    while (chat.chatRequests().length < count) {
      assert.ok(Date.now() < deadline, `only ${chat.chatRequests().length} chat requests, waiting for ${count}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  const send = async (text) => {
    await box().fill(text);
    await box().press('Enter');
  };
  return { page, toast, box, ready, lastUserContent, waitForRequests, send };
}

suite('attachments in a message', () => {
  let chat;
  let files;
  let ui;
  const kText = 'The quarterly plan is attached here.';
  const kPdfText = 'Revenue grew by eleven percent';

  before(async () => {
    files = await makeFiles(
      {
        'a.png': kPng,
        'b.png': kPng,
        'notes.txt': kText,
        'report.pdf': textPdf([kPdfText]),
        'sheet.xlsx': xlsx([
          {
            name: 'Budget',
            rows: [
              ['Item', '2024'],
              ['Rent', 1200],
            ],
          },
        ]),
        'memo.docx': docx(['Meeting moved to Friday']),
        'scan.pdf': textPdf(['']),
      },
      [['a.png', 'b.png'], null, ['notes.txt', 'report.pdf', 'sheet.xlsx', 'memo.docx'], ['scan.pdf']],
    );
    chat = await startFakeLlamaChat({
      script: { reply: 'Noted.', chunk_ms: 5 },
      env: { QUORVANTA_DIALOG_SCRIPT: files.path('dialogs.json') },
      projector: true,
    });
    ui = chatPage(chat);
  });
  after(async () => {
    await chat?.close();
    if (files) rmSync(files.dir, { recursive: true, force: true });
  });

  it('adds two picked images at once, and leaves everything as it was after a cancelled dialog and a refused send', async () => {
    await ui.box().waitFor(kTimeout);
    await ui.page().getByRole('button', { name: 'Attach images' }).click();
    await ui.toast('2 images attached').waitFor(kTimeout);
    const tiles = ui.page().getByTestId('attachment-tile');
    assert.equal(await tiles.count(), 2);
    await tiles.first().hover();
    const tooltip = ui.page().getByRole('tooltip').filter({ hasText: 'a.png' });
    await tooltip.waitFor(kTimeout);
    assert.match(await tooltip.innerText(), /^a\.png\s*Image · \d+ B$/);
    assert.equal(await ui.page().getByRole('group', { name: 'Suggested prompts to get started' }).count(), 0);

    await ui.page().getByRole('button', { name: 'Attach documents' }).click();
    await ui.page().waitForTimeout(500);
    assert.equal(await tiles.count(), 2);
    assert.equal(await ui.page().locator('[data-sonner-toast]').filter({ hasText: 'document' }).count(), 0);

    // A send the input checks refuse keeps its text and its files.
    const long = `Too long ${'x'.repeat(500_000)}`;
    await ui.send(long);
    await ui.toast('Message too long (max 500,000 characters)').waitFor(kTimeout);
    await ui.page().waitForTimeout(300);
    assert.equal(await tiles.count(), 2, 'the refused send keeps its files');
    assert.equal((await ui.box().inputValue()).length, long.length, 'and its text');
    await ui.box().fill('');
  });

  it('sends every document as its block and the images as image parts, and removes the uploads', async () => {
    await ui.page().getByRole('button', { name: 'Attach documents' }).click();
    await ui.toast('4 documents attached').waitFor(kTimeout);
    assert.equal(await ui.page().getByTestId('attachment-tile').count(), 6);
    const before = chat.chatRequests().length;
    await ui.send('Summarise these');
    await ui.toast('PDF ready: report.pdf').waitFor(kTimeout);
    await ui.toast('Excel ready: sheet.xlsx').waitFor(kTimeout);
    await ui.waitForRequests(before + 1);
    await ui.ready();

    const content = ui.lastUserContent(before);
    assert.ok(Array.isArray(content), `the user content is a list: ${JSON.stringify(content)}`);
    const text = content
      .filter((part) => part.type === 'text')
      .map((part) => part.text)
      .join('');
    assert.ok(
      text.startsWith('Summarise these\n\nHere are the document contents:\n\n<document name="notes.txt">'),
      text,
    );
    for (const block of [
      `<document name="notes.txt">\n${kText}\n</document>`,
      `<document name="report.pdf">\n${kPdfText}`,
      '<document name="sheet.xlsx">\n\n--- Sheet: Budget ---\n[\n  {\n    "Item": "Rent",\n    "2024": "1200"\n  }\n]\n',
      '<document name="memo.docx">\nMeeting moved to Friday',
    ]) {
      assert.ok(text.includes(block), `missing ${JSON.stringify(block)} in ${JSON.stringify(text)}`);
    }
    const images = content.filter((part) => part.type === 'image_url').map((part) => part.image_url.url);
    assert.deepEqual(images, [
      `data:image/png;base64,${kPng.toString('base64')}`,
      `data:image/png;base64,${kPng.toString('base64')}`,
    ]);

    assert.equal(await ui.page().getByTestId('attachment-tile').count(), 0);
    assert.deepEqual(readdirSync(chat.shell.dirs.tmp), []);
    // The stored message shows its two pictures (with images, only they and the text are kept).
    await ui.page().getByRole('article', { name: 'Your message' }).last().locator('img').nth(1).waitFor(kTimeout);
  });

  it('writes "[Could not extract content]" for a PDF without text', async () => {
    await ui.page().getByRole('button', { name: 'Attach documents' }).click();
    await ui.toast('Document attached').waitFor(kTimeout);
    const before = chat.chatRequests().length;
    await ui.send('And this one?');
    await ui.toast('PDF ready: scan.pdf').waitFor(kTimeout);
    await ui.waitForRequests(before + 1);
    await ui.ready();
    assert.equal(
      ui.lastUserContent(before),
      'And this one?\n\nHere are the document contents:\n\n<document name="scan.pdf">\n[Could not extract content]\n</document>',
    );
    assert.deepEqual(readdirSync(chat.shell.dirs.tmp), []);
    await ui.page().getByRole('article', { name: 'Your message' }).last().getByText('scan.pdf').waitFor(kTimeout);
    // Previews, readers and images broke no rule of the page's policy. (The schema library of the
    // chat client probes once whether eval is allowed and catches the refusal.)
    assert.deepEqual(
      chat.problems().csp.filter((v) => v.blocked !== 'eval'),
      [],
    );
  });
});

suite('the extraction rate limit', () => {
  let chat;
  let files;

  // The bucket holds ten and gains one every 6 s: on a loaded machine reading the ten can take
  // longer than that, so a few more PDFs than eleven make sure the bucket runs dry while they
  // are read; the ones past it are refused at once, in a burst, and the last of them with them.
  const names = Array.from({ length: 20 }, (_, i) => `page-${String(i + 1).padStart(2, '0')}.pdf`);
  const last = names.at(-1);
  before(async () => {
    files = await makeFiles(Object.fromEntries(names.map((name) => [name, textPdf([`Text of ${name}`])])), [names]);
    chat = await startFakeLlamaChat({
      script: { reply: 'Read them.', chunk_ms: 5 },
      env: { QUORVANTA_DIALOG_SCRIPT: files.path('dialogs.json') },
    });
  });
  after(async () => {
    await chat?.close();
    if (files) rmSync(files.dir, { recursive: true, force: true });
  });

  it('refuses the PDFs past the first ten read in a minute, and the message still goes out', async () => {
    const ui = chatPage(chat);
    await ui.box().waitFor(kTimeout);
    await ui.page().getByRole('button', { name: 'Attach documents' }).click();
    // The last one's refusal can come and go while the checks below run: watched from now on.
    const refused = ui.toast(`Failed to process ${last}`).waitFor({ timeout: 60_000 });
    await ui.toast(`${names.length} documents attached`).waitFor(kTimeout);
    await ui.send('');
    // A submission of the form while the documents are read says to wait.
    await ui.page().waitForFunction(
      () => {
        const submit = document.querySelector('button[aria-label="Submit"]');
        if (!submit?.disabled) return false;
        submit.form.requestSubmit();
        return true;
      },
      undefined,
      kTimeout,
    );
    await ui.toast('Please wait for files to finish processing').waitFor(kTimeout);
    await refused;
    await ui.waitForRequests(1);
    const content = ui.lastUserContent(0);
    assert.ok(content.startsWith('Analyze the following documents:'), content);
    for (const name of names.slice(0, 10)) {
      assert.ok(content.includes(`<document name="${name}">\nText of ${name}`), `missing ${name}`);
    }
    // Every later one went out either read or marked, never lost.
    for (const name of names.slice(10)) {
      const read = content.includes(`<document name="${name}">\nText of ${name}`);
      const marked = content.includes(`<document name="${name}">\n[Could not extract content]\n</document>`);
      assert.ok(read !== marked, `${name} is read or marked`);
    }
    assert.ok(content.endsWith(`<document name="${last}">\n[Could not extract content]\n</document>`), content);
    await ui.ready();
    assert.deepEqual(readdirSync(chat.shell.dirs.tmp), []);
  });
});

suite('the context meter', () => {
  let chat;

  before(async () => {
    // A 2,048-token context, stored before any page runs: a page's own start-up writes its stored
    // settings (the server status refresh among them), which could land after a later change.
    chat = await startFakeLlamaChat({ script: { reply: 'Sure.', chunk_ms: 5 }, localConfig: { numCtx: 2048 } });
  });
  after(async () => {
    await chat?.close();
  });

  it('moves through its states as a long text is typed, and its card shows the figures', async () => {
    const ui = chatPage(chat);
    await ui.box().waitFor(kTimeout);
    const meter = ui.page().getByTestId('context-meter');
    assert.equal(await meter.count(), 0, 'no meter for an empty chat and a blank box');
    // 2,048 tokens: the text's characters / 3.5, plus 50.
    for (const [length, shown, state, left] of [
      [3000, '44%', 'Good', '1.1K'],
      [5600, '81%', 'Getting full', '398'],
      [6300, '90%', 'Almost full', '198'],
      [7000, '100%', 'Memory full', '0'],
    ]) {
      await ui.box().fill('');
      await ui.box().pressSequentially('word ', { delay: 0 });
      await ui.box().fill(`word ${'a'.repeat(length - 5)}`);
      await meter.waitFor(kTimeout);
      assert.equal(await meter.getAttribute('data-state'), state, `${length} characters`);
      assert.equal(await meter.innerText(), shown);
      await meter.hover();
      const card = ui.page().getByTestId('context-card');
      await card.waitFor(kTimeout);
      const figures = (await card.innerText()).replace(/\s+/g, ' ');
      assert.ok(figures.includes(`${state} Context Usage`), figures);
      assert.ok(figures.includes(`Used ${shown}`), figures);
      assert.ok(figures.includes(`Space left ${left}`), figures);
      await ui.box().hover();
      await card.waitFor({ state: 'detached', ...kTimeout });
    }
  });
});

suite('documents in the history', () => {
  let chat;
  let files;
  const kNotes = 'The launch moved to the ninth of March.';
  const kBlock = `<document name="notes.txt">\n${kNotes}\n</document>`;

  before(async () => {
    files = await makeFiles({ 'notes.txt': kNotes }, [['notes.txt']]);
    chat = await startFakeLlamaChat({
      script: { reply: 'Noted.', chunk_ms: 5 },
      env: { QUORVANTA_DIALOG_SCRIPT: files.path('dialogs.json') },
    });
  });
  after(async () => {
    await chat?.close();
    if (files) rmSync(files.dir, { recursive: true, force: true });
  });

  /** The user texts of the last chat request, oldest first. */
  const userTexts = () =>
    JSON.parse(chat.chatRequests().at(-1).body)
      .messages.filter((message) => message.role === 'user')
      .map((message) => message.content);

  it('sends the document again with every later question, also after a reload, and shows only its tile', async () => {
    const ui = chatPage(chat);
    await ui.box().waitFor(kTimeout);
    await ui.page().getByRole('button', { name: 'Attach documents' }).click();
    await ui.toast('Document attached').waitFor(kTimeout);
    await ui.send('When is the launch?');
    await ui.waitForRequests(1);
    await ui.ready();
    const first = `When is the launch?\n\nHere are the document contents:\n\n${kBlock}`;
    assert.deepEqual(userTexts(), [first]);

    await ui.send('And who runs it?');
    await ui.waitForRequests(2);
    await ui.ready();
    assert.deepEqual(userTexts(), [first, 'And who runs it?']);

    await ui.page().reload({ waitUntil: 'load' });
    await ui.page().getByRole('article', { name: 'Your message' }).first().getByText('notes.txt').waitFor(kTimeout);
    const shown = await ui.page().getByRole('article', { name: 'Your message' }).first().innerText();
    assert.ok(shown.includes('When is the launch?') && !shown.includes(kNotes), shown);
    await ui.send('Thanks');
    await ui.waitForRequests(3);
    await ui.ready();
    assert.deepEqual(userTexts(), [first, 'And who runs it?', 'Thanks']);
  });
});

suite('an image for a model that cannot see', () => {
  let chat;
  let files;

  before(async () => {
    files = await makeFiles({ 'a.png': kPng }, [['a.png']]);
    chat = await startFakeLlamaChat({
      script: { reply: 'Fine.', chunk_ms: 5 },
      env: { QUORVANTA_DIALOG_SCRIPT: files.path('dialogs.json') },
    });
  });
  after(async () => {
    await chat?.close();
    if (files) rmSync(files.dir, { recursive: true, force: true });
  });

  it('leaves the image out of every request, says so once, and the chat goes on', async () => {
    const ui = chatPage(chat);
    await ui.box().waitFor(kTimeout);
    await ui.page().getByRole('button', { name: 'Attach images' }).click();
    await ui.toast('Image attached').waitFor(kTimeout);
    await ui.send('What is in this picture?');
    await ui.toast('This model cannot see images').waitFor(kTimeout);
    await ui.waitForRequests(1);
    await ui.ready();
    await ui.page().getByTestId('response').getByText('Fine.').waitFor(kTimeout);
    await ui.send('Then tell me a joke');
    await ui.waitForRequests(2);
    await ui.ready();
    await ui.page().getByTestId('response').nth(1).getByText('Fine.').waitFor(kTimeout);
    const requests = chat.chatRequests();
    assert.equal(requests.length, 2, 'no retries');
    for (const request of requests) {
      assert.ok(!request.body.includes('image_url'), `an image was sent: ${request.body.slice(0, 300)}`);
    }
    assert.deepEqual(
      JSON.parse(requests[1].body)
        .messages.filter((m) => m.role === 'user')
        .map((m) => m.content),
      ['What is in this picture?', 'Then tell me a joke'],
    );
    assert.equal(await ui.page().locator('[data-sonner-toast]').filter({ hasText: 'cannot see' }).count(), 1);
    // The picture stays in the chat.
    await ui.page().getByRole('article', { name: 'Your message' }).first().locator('img').waitFor(kTimeout);
  });

  it("removes the chat's image folder from the disk with the chat", async () => {
    const ui = chatPage(chat);
    const attachments = join(chat.shell.dataDir, 'attachments');
    assert.equal(readdirSync(attachments).length, 1, 'the image is stored');
    const id = await ui.page().getByTestId('chat-page').getAttribute('data-chat-id');
    const row = ui
      .page()
      .getByTestId('chat-row')
      .and(ui.page().locator(`[data-chat-id="${id}"]`));
    await row.getByRole('button', { name: 'More' }).click();
    await ui.page().getByRole('menuitem', { name: 'Delete' }).click();
    await ui.page().getByRole('alertdialog').getByRole('button', { name: 'Continue' }).click();
    await ui.page().getByText('Chat deleted successfully').waitFor(kTimeout);
    assert.deepEqual(readdirSync(attachments), []);
  });
});
