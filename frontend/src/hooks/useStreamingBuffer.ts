// Collects the streamed answer and hands it to the screen at most every 50 ms (the final flush,
// and every chunk until the text holds more than white space, at once: an answer that opens with
// a line break would otherwise show its first word a whole interval late); measures the time to
// the first token.
import { useCallback, useEffect, useRef } from 'react';

export const kStreamUpdateIntervalMs = 50;

type TextSetter = (text: string) => void;

export function useStreamingBuffer() {
  const contentRef = useRef('');
  const firstTokenReceivedRef = useRef(false);
  const visibleTextRef = useRef(false);
  const streamStartTimeRef = useRef<number | null>(null);
  const lastUpdateTimeRef = useRef(0);
  const pendingUpdateRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const ttftRef = useRef<number | null>(null);

  const cleanup = useCallback(() => {
    if (pendingUpdateRef.current !== null) {
      clearTimeout(pendingUpdateRef.current);
      pendingUpdateRef.current = null;
    }
  }, []);

  const resetStreamingState = useCallback(() => {
    cleanup();
    contentRef.current = '';
    firstTokenReceivedRef.current = false;
    visibleTextRef.current = false;
    streamStartTimeRef.current = Date.now();
    lastUpdateTimeRef.current = 0;
    ttftRef.current = null;
  }, [cleanup]);

  const processToken = useCallback(
    (chunk: string, setContent: TextSetter, onFirstToken?: (ttftMs: number) => void) => {
      if (!firstTokenReceivedRef.current && streamStartTimeRef.current !== null) {
        const ttft = Date.now() - streamStartTimeRef.current;
        ttftRef.current = ttft;
        firstTokenReceivedRef.current = true;
        onFirstToken?.(ttft);
      }
      contentRef.current += chunk;
      const now = Date.now();
      const elapsed = now - lastUpdateTimeRef.current;
      const firstVisible = !visibleTextRef.current && /\S/.test(chunk);
      if (firstVisible) visibleTextRef.current = true;
      if (firstVisible || elapsed >= kStreamUpdateIntervalMs) {
        cleanup();
        setContent(contentRef.current);
        lastUpdateTimeRef.current = now;
      } else if (pendingUpdateRef.current === null) {
        pendingUpdateRef.current = setTimeout(() => {
          pendingUpdateRef.current = null;
          setContent(contentRef.current);
          lastUpdateTimeRef.current = Date.now();
        }, kStreamUpdateIntervalMs - elapsed);
      }
    },
    [cleanup],
  );

  const flushAndCleanup = useCallback(
    (setContent: TextSetter) => {
      cleanup();
      setContent(contentRef.current);
      lastUpdateTimeRef.current = Date.now();
    },
    [cleanup],
  );

  const getTtft = useCallback(() => ttftRef.current, []);

  // A screen that goes away leaves no timer behind.
  useEffect(() => cleanup, [cleanup]);

  return {
    contentRef,
    firstTokenReceivedRef,
    streamStartTimeRef,
    lastUpdateTimeRef,
    pendingUpdateRef,
    resetStreamingState,
    processToken,
    flushAndCleanup,
    cleanup,
    getTtft,
  };
}
