import { describe, expect, it } from 'vitest';

import { type DeepLinkResult, isSafeModelId, parseDeepLink } from './parseDeepLink';

const accepted = (rawUrl: string, modelId: string): DeepLinkResult => ({ type: 'models.hf.llm', modelId, rawUrl });

describe('parseDeepLink', () => {
  it.each([
    ['quorvanta://models/hf/llm/unsloth/gemma-3-270m-it-GGUF', 'unsloth/gemma-3-270m-it-GGUF'],
    ['QUORVANTA://models/hf/llm/a/b', 'a/b'],
    ['quorvanta://models/hf/llm/a/b?', 'a/b'],
    ['quorvanta://models/hf/llm/a/b#', 'a/b'],
    ['quorvanta://models//hf//llm//a', 'a'],
    ['quorvanta://models/hf/llm/gpt2', 'gpt2'],
    ['quorvanta://models/hf/llm/org/repo/sub', 'org/repo/sub'],
    ['quorvanta://models/hf/llm/org/my%20repo', 'org/my repo'],
    ['quorvanta://models/hf/llm/org/100%', 'org/100%'],
  ])('accepts %s as %s', (url, modelId) => {
    expect(parseDeepLink(url)).toEqual(accepted(url, modelId));
  });

  it.each([
    ['no url', 'invalid_url'],
    ['', 'invalid_url'],
    ['https://huggingface.co/a/b', 'unsupported_scheme'],
    ['quorvantax://models/hf/llm/a/b', 'unsupported_scheme'],
    ['quorvanta://models/hf/llm/a/b?x=1', 'unexpected_query_or_hash'],
    ['quorvanta://models/hf/llm/a/b#top', 'unexpected_query_or_hash'],
    ['quorvanta://models:1/hf/llm/a/b', 'unsupported_host'],
    ['quorvanta://other/hf/llm/a/b', 'unsupported_host'],
    ['quorvanta:models/hf/llm/a/b', 'unsupported_host'],
    ['quorvanta://models/hf/llm', 'path_too_short'],
    ['quorvanta://models/hf/llm/', 'path_too_short'],
    ['quorvanta://models/hf/gguf/a/b', 'unsupported_route'],
    ['quorvanta://models/HF/llm/a/b', 'unsupported_route'],
    ['quorvanta://models/hf/llm/a/..%2Fb', 'unsafe_model_id'],
    ['quorvanta://models/hf/llm/a%2F/b', 'unsafe_model_id'],
    ['quorvanta://models/hf/llm/%2Fa', 'unsafe_model_id'],
    ['quorvanta://models/hf/llm/a%5Cb', 'unsafe_model_id'],
    ['quorvanta://models/hf/llm/a%00b', 'unsafe_model_id'],
  ])('rejects %s with %s', (url, reason) => {
    expect(parseDeepLink(url)).toEqual({ type: 'unknown', rawUrl: url, reason });
  });
});

describe('isSafeModelId', () => {
  it.each([
    ['org/repo', true],
    ['gpt2', true],
    ['org/repo.v2', true],
    ['', false],
    ['a\\b', false],
    ['a\0b', false],
    ['a/../b', false],
    ['a..b', false],
    ['/a', false],
    ['a/', false],
    ['a//b', false],
  ])('%j is %s', (modelId, safe) => {
    expect(isSafeModelId(modelId)).toBe(safe);
  });
});
