import { describe, expect, it } from 'vitest';

import {
  contextChoices,
  creativityWord,
  focusWord,
  lengthWord,
  parseSeed,
  parseStopSequences,
  repetitionWord,
  shownChoice,
} from './settingFields';

describe('slider words', () => {
  it.each([
    [creativityWord, 0, 'Precise'],
    [creativityWord, 0.3, 'Precise'],
    [creativityWord, 0.4, 'Balanced'],
    [creativityWord, 1.4, 'Balanced'],
    [creativityWord, 1.5, 'Creative'],
    [lengthWord, 512, 'Short'],
    [lengthWord, 640, 'Medium'],
    [lengthWord, 1920, 'Medium'],
    [lengthWord, 2048, 'Long'],
    [focusWord, 0.5, 'Narrow'],
    [focusWord, 0.55, 'Balanced'],
    [focusWord, 0.9, 'Balanced'],
    [focusWord, 0.95, 'Wide'],
    [repetitionWord, 1, 'Off'],
    [repetitionWord, 1.05, 'Normal'],
    [repetitionWord, 1.45, 'Normal'],
    [repetitionWord, 1.5, 'Strong'],
  ])('%o at %d says %s', (word, value, text) => {
    expect(word(value)).toBe(text);
  });
});

describe('field parsing', () => {
  it.each([
    ['END, ###', ['END', '###']],
    [' a ,b,, c ', ['a', 'b', 'c']],
    [' , ,, ', []],
    ['', []],
    ['```', ['```']],
  ])('stop sequences %j store %j', (text, list) => {
    expect(parseStopSequences(text)).toEqual(list);
  });

  it.each([
    ['42', 42],
    ['', null],
    ['   ', null],
    ['-7', -7],
    ['12abc', 12],
    ['3.9', 3],
    ['e5', null],
  ])('seed %j stores %j', (text, seed) => {
    expect(parseSeed(text)).toBe(seed);
  });

  it('shows a stored value outside the choices as the first choice', () => {
    expect(shownChoice(1024, contextChoices)).toBe(2048);
    expect(shownChoice(undefined, contextChoices)).toBe(2048);
    expect(shownChoice(65536, contextChoices)).toBe(65536);
  });
});
