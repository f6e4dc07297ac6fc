// A server status answer for the page's tests: stopped, with the fields given on top.
import type { LlamaServerStatus } from '@/lib/types';

export function serverStatus(fields: Partial<LlamaServerStatus> = {}): LlamaServerStatus {
  return {
    running: false,
    port: null,
    model_path: null,
    api_url: null,
    slot_cache_enabled: false,
    slot_save_path: null,
    api_key: null,
    ...fields,
  };
}
