import { describe, expect, it } from 'vitest';

import { deepEqual } from './deepEqual';

describe('deepEqual', () => {
  const message = {
    id: 'a',
    parts: [{ type: 'text', text: 'hi' }],
    createdAt: new Date(5),
    metadata: { totalTokens: 3 },
  };
  it.each([
    { name: 'a copy', a: message, b: structuredClone(message), equal: true },
    {
      name: 'a changed text deep inside',
      a: message,
      b: { ...message, parts: [{ type: 'text', text: 'hi!' }] },
      equal: false,
    },
    { name: 'dates by time', a: new Date(5), b: new Date(5), equal: true },
    { name: 'different dates', a: new Date(5), b: new Date(6), equal: false },
    { name: 'a date and its text', a: new Date(5), b: new Date(5).toISOString(), equal: false },
    { name: 'an undefined key and a missing one', a: { a: 1, b: undefined }, b: { a: 1 }, equal: true },
    { name: 'an extra key', a: { a: 1 }, b: { a: 1, b: 2 }, equal: false },
    { name: 'arrays of other lengths', a: [1, 2], b: [1, 2, 3], equal: false },
    { name: 'an array and an object', a: [1], b: { 0: 1 }, equal: false },
    { name: 'null and an object', a: null, b: {}, equal: false },
    { name: 'numbers and their text', a: 1, b: '1', equal: false },
  ])('$name: $equal', ({ a, b, equal }) => {
    expect(deepEqual(a, b)).toBe(equal);
    expect(deepEqual(b, a)).toBe(equal);
  });
});
