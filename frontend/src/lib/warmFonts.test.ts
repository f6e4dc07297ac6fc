import { describe, expect, it } from 'vitest';

import { warmFonts } from './warmFonts';

describe('warmFonts', () => {
  it('leaves the page as it found it', () => {
    document.body.innerHTML = '<div id="root"><p>kept</p></div>';
    const before = document.body.innerHTML;
    warmFonts();
    expect(document.body.innerHTML).toBe(before);
  });
});
