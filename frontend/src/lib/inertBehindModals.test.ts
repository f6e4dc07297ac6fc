import { afterEach, describe, expect, it } from 'vitest';

import { inertBehindModals } from './inertBehindModals';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('inertBehindModals', () => {
  let stop = () => {};
  afterEach(() => {
    stop();
    document.body.innerHTML = '';
  });

  it('makes the marked nodes inert while marked, and leaves alone a node inert of its own', async () => {
    document.body.innerHTML =
      '<div id="app"><div id="sidebar"></div><div id="composer"></div></div><div id="own" inert></div><div id="layer"></div>';
    const byId = (id: string) => document.getElementById(id) as HTMLElement;
    byId('sidebar').setAttribute('data-aria-hidden', 'true');
    stop = inertBehindModals();
    expect(byId('sidebar').hasAttribute('inert')).toBe(true);

    for (const id of ['composer', 'own']) byId(id).setAttribute('data-aria-hidden', 'true');
    await settle();
    expect(['sidebar', 'composer', 'own', 'layer'].map((id) => byId(id).hasAttribute('inert'))).toEqual([
      true,
      true,
      true,
      false,
    ]);

    for (const id of ['sidebar', 'composer', 'own']) byId(id).removeAttribute('data-aria-hidden');
    await settle();
    expect(['sidebar', 'composer', 'own'].map((id) => byId(id).hasAttribute('inert'))).toEqual([false, false, true]);
  });
});
