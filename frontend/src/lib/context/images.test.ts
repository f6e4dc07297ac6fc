import { afterEach, describe, expect, it, vi } from 'vitest';

import { convertImageToPng, dataUrlToBytes } from './images';

// An image element that "decodes" any source at 3 × 2, or fails for sources containing "bad".
class FakeImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 3;
  naturalHeight = 2;
  set src(value: string) {
    queueMicrotask(() => (value.includes('bad') ? this.onerror?.() : this.onload?.()));
  }
}

describe('convertImageToPng', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('passes PNG and JPEG through untouched', async () => {
    for (const url of ['data:image/png;base64,AAAA', 'data:image/jpeg;base64,BBBB']) {
      expect(await convertImageToPng(url)).toBe(url);
    }
  });

  it('redraws other formats at their natural size and exports PNG', async () => {
    vi.stubGlobal('Image', FakeImage);
    const drawImage = vi.fn();
    const canvas = {
      width: 0,
      height: 0,
      getContext: () => ({ drawImage }),
      toDataURL: vi.fn(() => 'data:image/png;base64,OUT'),
    };
    vi.spyOn(document, 'createElement').mockReturnValue(canvas as unknown as HTMLElement);
    expect(await convertImageToPng('data:image/gif;base64,R0lG')).toBe('data:image/png;base64,OUT');
    expect([canvas.width, canvas.height]).toEqual([3, 2]);
    expect(drawImage).toHaveBeenCalledWith(expect.any(FakeImage), 0, 0);
    expect(canvas.toDataURL).toHaveBeenCalledWith('image/png');
  });

  it('fails with its own texts when the image or the drawing surface is missing', async () => {
    vi.stubGlobal('Image', FakeImage);
    await expect(convertImageToPng('data:image/webp;base64,bad')).rejects.toThrow(
      'Failed to load image for conversion',
    );
    vi.spyOn(document, 'createElement').mockReturnValue({ getContext: () => null } as unknown as HTMLElement);
    await expect(convertImageToPng('data:image/webp;base64,UklG')).rejects.toThrow('Failed to get canvas context');
  });
});

describe('dataUrlToBytes', () => {
  it('decodes the base64 part and refuses text that is not base64', () => {
    expect([...dataUrlToBytes('data:image/png;base64,AAEC/w==')]).toEqual([0, 1, 2, 255]);
    expect(() => dataUrlToBytes('data:image/png;base64,***')).toThrow();
  });
});
