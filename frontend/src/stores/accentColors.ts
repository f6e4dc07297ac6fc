// The colours offered for the accent and the user's message bubble, and the two ways they apply.

export interface AccentColor {
  name: string;
  label: string;
  value: string;
  foreground: string;
}

export const accentColors: readonly AccentColor[] = [
  { name: 'default', label: 'Default', value: 'oklch(0.3258 0.0592 219.68)', foreground: 'oklch(0.969 0.015 12.422)' },
  { name: 'red', label: 'Red', value: 'oklch(0.645 0.246 16.439)', foreground: 'oklch(0.969 0.015 12.422)' },
  { name: 'orange', label: 'Orange', value: 'oklch(0.705 0.191 47.604)', foreground: 'oklch(0.98 0.016 73.684)' },
  { name: 'amber', label: 'Amber', value: 'oklch(0.769 0.188 70.08)', foreground: 'oklch(0.421 0.095 57.708)' },
  { name: 'green', label: 'Green', value: 'oklch(0.723 0.191 142.495)', foreground: 'oklch(0.982 0.018 155.826)' },
  { name: 'teal', label: 'Teal', value: 'oklch(0.704 0.14 182.503)', foreground: 'oklch(0.982 0.018 155.826)' },
  { name: 'blue', label: 'Blue', value: 'oklch(0.623 0.214 259.815)', foreground: 'oklch(0.985 0.014 254.604)' },
  { name: 'indigo', label: 'Indigo', value: 'oklch(0.585 0.233 277.117)', foreground: 'oklch(0.985 0.014 254.604)' },
  { name: 'violet', label: 'Violet', value: 'oklch(0.606 0.25 292.717)', foreground: 'oklch(0.985 0.014 254.604)' },
  { name: 'pink', label: 'Pink', value: 'oklch(0.656 0.241 354.308)', foreground: 'oklch(0.985 0.014 254.604)' },
  { name: 'rose', label: 'Rose', value: 'oklch(0.645 0.246 16.439)', foreground: 'oklch(0.969 0.015 12.422)' },
];

function findColor(name: string): AccentColor | undefined {
  return accentColors.find((color) => color.name === name);
}

/**
 * Sets the root's "--primary" pair to a listed colour; "default" removes the pair so the
 * stylesheet's values apply again; an unlisted name changes nothing.
 */
export function applyAccentColor(name: string): void {
  const color = findColor(name);
  if (!color) return;
  const style = document.documentElement.style;
  if (color.name === 'default') {
    style.removeProperty('--primary');
    style.removeProperty('--primary-foreground');
    return;
  }
  style.setProperty('--primary', color.value);
  style.setProperty('--primary-foreground', color.foreground);
}

/** Inline colours of a listed name, or the primary classes for an unlisted one. */
export function messageColorFor(name: string): { background: string; text: string } {
  const color = findColor(name);
  if (!color) return { background: 'bg-primary', text: 'text-primary-foreground' };
  return { background: color.value, text: color.foreground };
}
