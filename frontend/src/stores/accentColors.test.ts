import { afterEach, describe, expect, it } from 'vitest';

import { accentColors, applyAccentColor, messageColorFor } from './accentColors';

const root = () => document.documentElement.style;

afterEach(() => (root().cssText = ''));

describe('accent colours', () => {
  it('offers eleven swatches in order, red and rose being one colour', () => {
    expect(accentColors.map((c) => c.name)).toEqual([
      'default',
      'red',
      'orange',
      'amber',
      'green',
      'teal',
      'blue',
      'indigo',
      'violet',
      'pink',
      'rose',
    ]);
    const red = accentColors.find((c) => c.name === 'red')!;
    const rose = accentColors.find((c) => c.name === 'rose')!;
    expect([rose.value, rose.foreground]).toEqual([red.value, red.foreground]);
  });

  it('applies a listed colour, restores the stylesheet on "default" and ignores unlisted names', () => {
    root().setProperty('--ring', 'keep');
    applyAccentColor('blue');
    expect(root().getPropertyValue('--primary')).toBe('oklch(0.623 0.214 259.815)');
    expect(root().getPropertyValue('--primary-foreground')).toBe('oklch(0.985 0.014 254.604)');
    applyAccentColor('purple');
    expect(root().getPropertyValue('--primary')).toBe('oklch(0.623 0.214 259.815)');
    applyAccentColor('default');
    expect(root().getPropertyValue('--primary')).toBe('');
    expect(root().getPropertyValue('--primary-foreground')).toBe('');
    expect(root().getPropertyValue('--ring')).toBe('keep');
  });

  it.each([
    { name: 'default', pair: { background: 'oklch(0.3258 0.0592 219.68)', text: 'oklch(0.969 0.015 12.422)' } },
    { name: 'green', pair: { background: 'oklch(0.723 0.191 142.495)', text: 'oklch(0.982 0.018 155.826)' } },
    { name: 'purple', pair: { background: 'bg-primary', text: 'text-primary-foreground' } },
  ])('messageColorFor($name)', ({ name, pair }) => {
    applyAccentColor('green');
    expect(messageColorFor(name)).toEqual(pair);
  });
});
