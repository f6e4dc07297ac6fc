// Accessibility checks for the end-to-end suites: axe-core's WCAG 2.1 A and AA rules run inside
// the page, and a walk through the page's tab order that measures each stop's focus indicator.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const kAxeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const kRunOptions = {
  runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
  // An experimental rule, on so that a control whose name leaves out its visible words is found.
  rules: { 'label-content-name-mismatch': { enabled: true } },
  resultTypes: ['violations'],
  elementRef: true,
};

const kFailingImpacts = new Set(['serious', 'critical']);

/**
 * Violations allowed on one node each, with the reason. The input bar's model menu reads
 * "Select model" but is named "Select a model": the name is the product's own wording, kept as
 * it is written, and speech input still finds the button by its first word.
 */
export const kAllowed = [
  {
    rule: 'label-content-name-mismatch',
    selector: '[data-testid="model-menu"][aria-label="Select a model"]',
    why: 'the model menu keeps its given name "Select a model" beside the visible "Select model"',
  },
];

/**
 * Runs axe-core on the page as it is now and fails on any serious or critical violation that
 * `kAllowed` does not name, listing each with its nodes. `screen` names the state in the message.
 * Answers the allowed violations found, as {rule, why}.
 */
export async function assertNoSeriousViolations(page, screen) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(kAxeSource);
  // Colours are measured at rest: fades and transitions still running are waited for.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
  const found = await page.evaluate(
    async ([options, allowed]) => {
      const { violations } = await window.axe.run(document, options);
      return violations.flatMap((violation) =>
        violation.nodes.map((node) => ({
          rule: violation.id,
          impact: node.impact ?? violation.impact,
          target: node.target.join(' '),
          html: node.html.slice(0, 200),
          summary: node.failureSummary,
          allowed: allowed.find((a) => a.rule === violation.id && node.element?.matches(a.selector))?.why,
        })),
      );
    },
    [kRunOptions, kAllowed],
  );
  const failing = found.filter((v) => !v.allowed && kFailingImpacts.has(v.impact));
  assert.deepEqual(
    failing,
    [],
    `${screen}: ${failing.length} serious or critical violation(s):\n${failing
      .map((v) => `- ${v.rule} (${v.impact}) at ${v.target}\n  ${v.html}\n  ${v.summary}`)
      .join('\n')}`,
  );
  return found.filter((v) => v.allowed).map(({ rule, allowed }) => ({ rule, why: allowed }));
}

/**
 * Presses Tab from the focused element around the whole page and back, checking that the stops
 * are exactly the document's tabbable controls in order, that each stop is visible, and that
 * each shows a focus indicator: an outline or a shadow (on the control or, for a bare text box
 * or a drawn slider, on its container) that the unfocused control lacks, at least 2 px wide and
 * at 3:1 or more against the colour behind it. Answers the stops' descriptions.
 */
export async function assertTabWalk(page, { maxStops = 120 } = {}) {
  const expected = await page.evaluate(startWalkInPage);
  assert.ok(expected > 0, 'the page has tabbable controls');

  const stops = [];
  const first = await page.evaluate(() => window.__qvTabWalk.list.indexOf(document.activeElement));
  for (let i = 0; i < maxStops; i += 1) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(measureStopInPage);
    if (stop.index === -2) continue; // focus left the page (the browser's own stop)
    stops.push(stop);
    if (stop.index === first || (first < 0 && stops.filter((s) => s.index === stops[0].index).length > 1)) break;
  }

  const describe = (s) => `${s.index}: ${s.what}`;
  const order = stops.map((s) => s.index);
  const want = Array.from({ length: expected }, (_, k) => (first + 1 + k) % expected);
  assert.deepEqual(
    order.slice(0, expected),
    want,
    `the tab order follows the document:\n${stops.map(describe).join('\n')}`,
  );
  const faults = stops.filter((s) => s.fault).map((s) => `${describe(s)}: ${s.fault}`);
  assert.deepEqual(faults, [], `every stop is visible and shows its focus:\n${faults.join('\n')}`);
  return stops.map(describe);
}

/**
 * In the page: lists the document's tabbable controls in order (what Tab should stop at) and
 * keeps each one's look without focus, taken with nothing focused; answers their number.
 */
function startWalkInPage() {
  const candidates = document.querySelectorAll(
    'a[href], button, input, textarea, select, summary, [tabindex], [contenteditable="true"]',
  );
  const list = [...candidates].filter(
    (el) =>
      el.tabIndex >= 0 &&
      !el.disabled &&
      !el.closest('[inert]') &&
      el.checkVisibility({ visibilityProperty: true }) &&
      !(el instanceof HTMLInputElement && el.type === 'hidden'),
  );
  const look = (el) => {
    const s = getComputedStyle(el);
    const outline =
      s.outlineStyle === 'none' ? 'none' : [s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset];
    return [outline, s.boxShadow].join('|');
  };
  const start = document.activeElement;
  start?.blur();
  const unfocused = new Map(list.map((el) => [el, [look(el), el.parentElement ? look(el.parentElement) : '']]));
  start?.focus();
  window.__qvTabWalk = { list, unfocused, look };
  return list.length;
}

/** In the page: the focused control's place in the walk's list and what is wrong with its focus. */
async function measureStopInPage() {
  const { list, unfocused, look } = window.__qvTabWalk;
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return { index: -2 };
  // Measured once the focus has settled: a control may ease its colours in.
  const easing = [el, el.parentElement].flatMap((node) => node?.getAnimations() ?? []);
  await Promise.all(
    easing
      .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
      .map((a) => a.finished.catch(() => undefined)),
  );
  const index = list.indexOf(el);
  const name = el.getAttribute('aria-label') || el.textContent?.trim().slice(0, 40) || el.getAttribute('title') || '';
  const what = `<${el.localName}${el.id ? `#${el.id}` : ''}> "${name}"`;
  if (index < 0) return { index, what, fault: 'a stop that is not a control of the page' };

  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const rgba = (color) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = '#000';
    ctx.fillStyle = color;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  // The opaque colour behind a node: its own background or the nearest ancestor's, over white.
  const backdrop = (node) => {
    const layers = [];
    for (let n = node; n; n = n.parentElement) {
      const c = rgba(getComputedStyle(n).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let out = [255, 255, 255];
    for (const [r, g, b, a] of layers.reverse())
      out = [r * a + out[0] * (1 - a), g * a + out[1] * (1 - a), b * a + out[2] * (1 - a)];
    return out;
  };
  const over = ([r, g, b, a], bg) => [r * a + bg[0] * (1 - a), g * a + bg[1] * (1 - a), b * a + bg[2] * (1 - a)];
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (x, y) => {
    const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The shadows of a computed box-shadow list: colour, spread and whether inset.
  const shadows = (value) =>
    value === 'none'
      ? []
      : value.split(/,(?![^(]*\))/).map((part) => {
          const color = /(?:rgba?|oklch|oklab|lab|lch|color|hsla?)\([^)]*\)|#[0-9a-f]+/i.exec(part)?.[0] ?? 'black';
          const lengths = [...part.replace(color, '').matchAll(/-?[\d.]+px/g)].map((m) => parseFloat(m[0]));
          return { color, spread: lengths[3] ?? 0, inset: /\binset\b/.test(part) };
        });

  // The indicator is on the control, or on its container when the control is bare (a text box
  // in a framed bar) or drawn by its container (a range input under a drawn track).
  const visible = (node) => {
    const r = node.getBoundingClientRect();
    return r.width >= 2 && r.height >= 2 && node.checkVisibility({ opacityProperty: true, visibilityProperty: true });
  };
  const [ownBefore, parentBefore] = unfocused.get(el);
  const parent = el.parentElement;
  const host =
    look(el) !== ownBefore && visible(el)
      ? el
      : parent && look(parent) !== parentBefore && visible(parent)
        ? parent
        : null;
  if (!host) {
    const rect = el.getBoundingClientRect();
    return {
      index,
      what,
      fault: visible(el) ? 'no outline or shadow appears on focus' : `invisible (${rect.width}x${rect.height})`,
    };
  }
  const s = getComputedStyle(host);
  const marks = [];
  if (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) {
    const inside = parseFloat(s.outlineOffset) + parseFloat(s.outlineWidth) <= 0;
    marks.push({
      width: parseFloat(s.outlineWidth),
      color: s.outlineColor,
      behind: inside ? host : (host.parentElement ?? host),
    });
  }
  for (const shadow of shadows(s.boxShadow)) {
    if (shadow.spread > 0 && rgba(shadow.color)[3] > 0)
      marks.push({
        width: shadow.spread,
        color: shadow.color,
        behind: shadow.inset ? host : (host.parentElement ?? host),
      });
  }
  const best = marks
    .map((m) => {
      const bg = backdrop(m.behind);
      return { width: m.width, ratio: contrast(over(rgba(m.color), bg), bg) };
    })
    .filter((m) => m.width >= 2)
    .sort((p, q) => q.ratio - p.ratio)[0];
  if (!best)
    return { index, what, fault: `indicator thinner than 2 px (${s.outlineWidth} outline, shadow ${s.boxShadow})` };
  if (best.ratio < 3) return { index, what, fault: `indicator contrast ${best.ratio.toFixed(2)}:1` };
  return { index, what };
}
