// The chat page's control of the local model server: the last known status, starts and
// stops through the page-wide controller, a status poll and the crash toast.
import { useCallback, useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';

import { commandBindings } from '@/lib/commandBindings';
import { createLogger } from '@/lib/createLogger';
import { subscribeEvent } from '@/lib/subscribeEvent';
import type { LlamaServerCrashEvent, LlamaServerStatus } from '@/lib/types';
import { noteServerStatus } from '@/services/modelLoaded';
import { type ServerController, serverController } from '@/services/serverController';

export interface UseLlamaServerOptions {
  modelPath?: string | null;
  port?: number;
  ctxSize?: number;
  nGpuLayers?: number;
  autoStart?: boolean;
  slotSavePath?: string;
  requiredRamMb?: number;
  visionModelMaxContext?: number;
  /** The controller to use; the page-wide one unless a test gives its own. */
  controller?: ServerController;
}

export interface UseLlamaServerResult {
  status: LlamaServerStatus | null;
  isRunning: boolean;
  isStarting: boolean;
  error: string | null;
  crashInfo: LlamaServerCrashEvent | null;
  apiUrl: string | null;
  /**
   * The context size to budget against: what the running server reports (a model may allow less
   * than asked), never more than this page asked for; null when unknown.
   */
  ctxSize: number | null;
  /** Whether the running server has a vision projector, as this page started or found it; null when unknown. */
  vision: boolean | null;
  start: (modelPath: string) => Promise<void>;
  stop: () => Promise<void>;
  refresh: () => Promise<void>;
  checkInstalled: () => Promise<boolean>;
}

/** The one start failure that means the server program itself is missing. */
export const kEngineNotFound = 'AI engine not found';

export const isEngineNotFound = (error: string | null): boolean => error === kEngineNotFound;

const kPollInterval = 10_000;
const kCrashToastDuration = 10_000;

const log = createLogger('LlamaServer');

export function useLlamaServer(options: UseLlamaServerOptions = {}): UseLlamaServerResult {
  const {
    modelPath = null,
    port = 18081,
    ctxSize = 8192,
    nGpuLayers,
    autoStart = false,
    slotSavePath,
    requiredRamMb,
    visionModelMaxContext = 32768,
    controller = serverController,
  } = options;

  const [status, setStatus] = useState<LlamaServerStatus | null>(null);
  const [pending, setPending] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [crashInfo, setCrashInfo] = useState<LlamaServerCrashEvent | null>(null);
  const [startedCtx, setStartedCtx] = useState<number | null>(null);
  const [startedVision, setStartedVision] = useState<boolean | null>(null);
  const mounted = useRef(true);
  // The model path the automatic start last ran for in this mount.
  const autoStartedFor = useRef<string | null>(null);

  // The latest options, read by callbacks that outlive a render (crash listener, toast).
  const current = {
    modelPath,
    port,
    ctxSize,
    nGpuLayers,
    autoStart,
    slotSavePath,
    requiredRamMb,
    visionModelMaxContext,
  };
  const latest = useRef(current);
  latest.current = current;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const refresh = useCallback(async () => {
    try {
      const result = await commandBindings.llamaServerStatus();
      if (result.status !== 'ok') return;
      noteServerStatus(result.data);
      if (mounted.current) setStatus(result.data);
    } catch {
      // A status read that fails leaves the last status in place.
    }
  }, []);

  const start = useCallback(
    async (path: string) => {
      setPending((n) => n + 1);
      setError(null);
      const o = latest.current;
      const outcome = await controller.ensureRunning({
        modelPath: path,
        port: o.port,
        ctxSize: o.ctxSize,
        nGpuLayers: o.nGpuLayers,
        visionModelMaxContext: o.visionModelMaxContext,
        slotSavePath: o.slotSavePath,
        requiredRamMb: o.requiredRamMb,
      });
      if (mounted.current) {
        if (outcome.ok) {
          setStartedCtx(outcome.ctxSize);
          setStartedVision(outcome.vision);
        } else setError(outcome.message);
      }
      await refresh();
      if (mounted.current) setPending((n) => n - 1);
    },
    [controller, refresh],
  );

  const stop = useCallback(async () => {
    setError(null);
    const failure = await controller.stop();
    if (mounted.current) {
      if (failure !== null) setError(failure);
      else setStartedCtx(null);
    }
    await refresh();
  }, [controller, refresh]);

  const checkInstalled = useCallback(async () => {
    try {
      const result = await commandBindings.llamaServerCheckInstalled();
      return result.status === 'ok' && result.data === true;
    } catch {
      return false;
    }
  }, []);

  // Automatic start, also the switch to a newly selected model: once per mount and path.
  // After a failure it waits for the user (start) or another path.
  useEffect(() => {
    if (!autoStart || !modelPath || autoStartedFor.current === modelPath) return;
    autoStartedFor.current = modelPath;
    void start(modelPath);
  }, [autoStart, modelPath, start]);

  useEffect(() => {
    void refresh();
    const timer = setInterval(() => void refresh(), kPollInterval);
    return () => clearInterval(timer);
  }, [refresh]);

  useEffect(() => {
    const onCrash = (payload: LlamaServerCrashEvent) => {
      if (payload.was_intentional) return;
      log.error('llama-server crashed unexpectedly', {
        exit_code: payload.exit_code,
        model_path: payload.model_path,
      });
      setStatus((s) => (s ? { ...s, running: false, api_url: null } : s));
      setCrashInfo(payload);
      setError('Server crashed unexpectedly');
      setStartedCtx(null);
      toast.error('AI server crashed', {
        duration: kCrashToastDuration,
        description:
          payload.exit_code !== null
            ? `Exit code: ${payload.exit_code}. Click to restart.`
            : 'The server stopped unexpectedly. Click to restart.',
        action: payload.model_path
          ? {
              label: 'Restart',
              onClick: () => {
                setCrashInfo(null);
                setError(null);
                void start(payload.model_path);
              },
            }
          : undefined,
      });
      // One automatic restart a minute at most, so a model that keeps crashing stops here.
      const o = latest.current;
      if (o.autoStart && o.modelPath && controller.claimCrashRestart()) void start(o.modelPath);
    };
    return subscribeEvent<LlamaServerCrashEvent>(
      'llama-server-crashed',
      ({ payload }) => onCrash(payload),
      (err) => log.error('Failed to setup crash listener', err),
    );
  }, [controller, start]);

  return {
    status,
    isRunning: status?.running ?? false,
    isStarting: pending > 0,
    error,
    crashInfo,
    apiUrl: status?.api_url ?? null,
    ctxSize: status?.running ? startedCtx : null,
    vision: status?.running ? startedVision : null,
    start,
    stop,
    refresh,
    checkInstalled,
  };
}
