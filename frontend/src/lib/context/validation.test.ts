import { describe, expect, it } from 'vitest';

import { ValidationError, validateChatInput, validateImages, validateMessage } from './validation';

const png = (base64 = 'iVBORw0KGgo=') => `data:image/png;base64,${base64}`;

function failure(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    expect(error).toBeInstanceOf(ValidationError);
    expect((error as Error).name).toBe('ValidationError');
    return (error as Error).message;
  }
  throw new Error('expected a ValidationError');
}

describe('validateMessage', () => {
  it.each([
    ['', 'Message cannot be empty'],
    [' \n\t ', 'Message cannot be empty'],
    ['x'.repeat(500_001), 'Message too long (max 500,000 characters)'],
    ['a\0b', 'Message contains invalid characters'],
  ])('refuses %#', (text, message) => expect(failure(() => validateMessage(text))).toBe(message));

  it('counts the length before trimming and answers the trimmed text', () => {
    expect(validateMessage('  hi  ')).toBe('hi');
    expect(failure(() => validateMessage(` ${'x'.repeat(499_999)} `))).toContain('Message too long');
  });
});

describe('validateImages', () => {
  it.each([
    [Array(11).fill(png()), 'Too many images (max 10)'],
    [[png(), 'data:text/plain;base64,aGk='], 'Invalid image format at position 2'],
    [['data:image/png;base64,'], 'Invalid image data at position 1'],
    [['data:image/png;base64'], 'Invalid image data at position 1'],
    [[png('A'.repeat(14_000_000))], 'Image 1 too large (max 10.0MB)'],
    [[png(), png('***not base64***')], 'Invalid base64 encoding at position 2'],
  ])('refuses case %#', (images, message) => expect(failure(() => validateImages(images))).toBe(message));

  it('accepts ten good images and no images', () => {
    expect(() => validateImages(Array(10).fill(png()))).not.toThrow();
    expect(() => validateImages(undefined)).not.toThrow();
  });
});

describe('validateChatInput', () => {
  it('lets images go without text but not an empty message alone', () => {
    expect(validateChatInput('   ', [png()])).toBe('');
    expect(failure(() => validateChatInput('   ', []))).toBe('Message cannot be empty');
  });

  it.each([
    'json_mode = true',
    "onclick='go()' ok",
    '<script>alert(1)</script> is how a script tag looks',
    'see data:text/plain and javascript:void(0)',
  ])('sends %j as typed', (text) => expect(validateChatInput(text, [])).toBe(text));
});
