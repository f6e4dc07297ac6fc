import { fireEvent, render, screen } from '@testing-library/react';
import ReactMarkdown from 'react-markdown';
import remend from 'remend';
import { defaultRemarkPlugins, parseMarkdownIntoBlocks, Streamdown } from 'streamdown';
import { describe, expect, it, vi } from 'vitest';

vi.mock('@/lib/pageServices', () => ({ openerOpenUrl: vi.fn(async () => null) }));

import { openerOpenUrl } from '@/lib/pageServices';

import { kRehypePlugins } from './markdownPlugins';
import { formatAttachmentSize, greetingForHour } from './messageFormat';
import { Response } from './Response';

describe('Response links', () => {
  it.each([
    ['https://example.org/page', 'https://example.org/page'],
    ['/settings', null],
    ['#notes', null],
  ])('a click on %s never navigates and opens %s outside', async (href, opened) => {
    vi.mocked(openerOpenUrl).mockClear();
    render(<Response>{`see [the link](${href})`}</Response>);
    const link = await screen.findByText('the link');
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    fireEvent(link, event);
    expect(event.defaultPrevented).toBe(true);
    if (opened) expect(openerOpenUrl).toHaveBeenCalledWith(opened);
    else expect(openerOpenUrl).not.toHaveBeenCalled();
  });

  it('keeps a single dollar as text', async () => {
    render(<Response>{'It costs $5 today.'}</Response>);
    expect(await screen.findByText(/It costs \$5 today\./)).toBeTruthy();
  });
});

describe('plain paragraphs', () => {
  // Every block as Streamdown alone writes it: a block shown without the pipeline must match.
  const throughStreamdown = (markdown: string, streaming: boolean) =>
    render(
      <div className="space-y-4 whitespace-normal">
        {parseMarkdownIntoBlocks(markdown).map((block, index) => (
          <Streamdown
            key={index}
            mode="static"
            shikiTheme={['github-light', 'github-dark']}
            rehypePlugins={kRehypePlugins}
          >
            {streaming ? remend(block.trim()) : block}
          </Streamdown>
        ))}
      </div>,
    ).container.innerHTML;

  it.each([
    'Hello',
    'Hello, world! How are you?',
    "It's well-known: 42 (or so)... “quoted” – yes — ‘no’",
    'Héllo 你好 …',
    'two  spaces',
    'First paragraph.\n\nSecond one.\n\n',
    'Visit example.com today',
    'Hi :smile:',
    '- item',
    '1. first',
    '2024. A year',
    '1) one',
    '— dash',
    'see www.example.com',
    'WWW.EXAMPLE.COM',
    'Line one\nline two',
    'Tom & Jerry',
    '# Title',
    'Title\n===',
    'trailing  ',
    '    indented',
  ])('shows %j as Streamdown does', (markdown) => {
    for (const streaming of [true, false]) {
      const { container, unmount } = render(<Response streaming={streaming}>{markdown}</Response>);
      const shown = container.querySelector('[data-testid="response"]')?.innerHTML;
      unmount();
      expect(shown).toBe(throughStreamdown(markdown, streaming));
    }
  });
});

describe('answer maths', () => {
  // Streamdown's own markdown pipeline with our plugin order (Streamdown itself loads KaTeX's
  // style sheet on the fly, which the test runner cannot import).
  it.each([
    ['inline', 'so $$E = mc^2$$ holds', false],
    ['display', '$$\nE = mc^2\n$$', true],
  ])('typesets %s maths between double dollars with its classes and MathML', (_kind, markdown, display) => {
    const { container } = render(
      <ReactMarkdown remarkPlugins={Object.values(defaultRemarkPlugins)} rehypePlugins={kRehypePlugins}>
        {markdown}
      </ReactMarkdown>,
    );
    expect(container.querySelector('.katex .katex-html')).not.toBeNull();
    expect(container.querySelector('.katex math annotation')?.textContent).toBe('E = mc^2');
    expect(container.querySelector('.katex-display') !== null).toBe(display);
  });

  it('leaves formulas as text until KaTeX is loaded on demand, then typesets them', async () => {
    vi.resetModules();
    const onDemand = await import('./katexOnDemand');
    const formula = (key: string) =>
      render(
        <ReactMarkdown key={key} remarkPlugins={Object.values(defaultRemarkPlugins)} rehypePlugins={[onDemand.default]}>
          {'so $$E = mc^2$$ holds'}
        </ReactMarkdown>,
      ).container;
    expect(onDemand.mayHoldMaths('so $$E = mc^2$$ holds')).toBe(true);
    expect(onDemand.mayHoldMaths('It costs $5 today.')).toBe(false);
    const loaded = vi.fn();
    onDemand.onKatexLoaded(loaded);

    const before = formula('before');
    expect(before.querySelector('.katex')).toBeNull();
    expect(before.textContent).toContain('E = mc^2');

    await onDemand.loadKatex();
    expect(onDemand.isKatexLoaded()).toBe(true);
    expect(loaded).toHaveBeenCalledTimes(1);
    expect(formula('after').querySelector('.katex math annotation')?.textContent).toBe('E = mc^2');
  });
});

describe('message helpers', () => {
  it.each([
    [4, "It's late, but I'm here for you"],
    [5, 'Good Morning'],
    [12, 'Good Afternoon'],
    [17, 'Good Evening'],
    [21, "It's late, but I'm here for you"],
  ])('greets at hour %i with %s', (hour, text) => {
    expect(greetingForHour(hour).text).toBe(text);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(formatAttachmentSize(bytes)).toBe(text);
  });
});
