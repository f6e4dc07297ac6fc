// A chunk of the page's code loaded on demand: fetched once, again after a failed fetch, and
// known once it is there (so a page whose code is loaded can render without suspending).
export interface ChunkLoader<M> {
  load: () => Promise<M>;
  /** The module once its code is there. */
  loaded: () => M | undefined;
  /** Fetches the chunk ahead of its use; a failure shows again at the use. */
  preload: () => void;
}

export function chunkLoader<M>(name: string, fetchChunk: () => Promise<M>): ChunkLoader<M> {
  let loading: Promise<M> | null = null;
  let module: M | undefined;
  const load = () => {
    loading ??= fetchChunk().then(
      (fetched) => {
        module = fetched;
        return fetched;
      },
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
    return loading;
  };
  return {
    load,
    loaded: () => module,
    preload: () => {
      load().catch((error: unknown) => console.warn(`${name} preload failed:`, error));
    },
  };
}
