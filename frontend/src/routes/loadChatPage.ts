// The chat route's code: its own chunk, fetched once, as soon as the stored setup says the main
// screen comes (so it loads while the page waits for the native side), or at the route's first
// render, and again after a failed fetch.
type ChatPageModule = typeof import('@/routes/ChatPage');

let loading: Promise<ChatPageModule> | null = null;
let loaded: ChatPageModule | undefined;

export function loadChatPage(): Promise<ChatPageModule> {
  loading ??= import('@/routes/ChatPage').then(
    (module) => {
      loaded = module;
      return module;
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** The chat route's module once its code is there. */
export function loadedChatPage(): ChatPageModule | undefined {
  return loaded;
}

/** Fetches the chunk ahead of its use; a failure shows again when the route renders. */
export function preloadChatPage(): void {
  loadChatPage().catch((error: unknown) => console.warn('Chat page preload failed:', error));
}
