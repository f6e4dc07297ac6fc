// The page's one controller of the local model server. Every start and stop (automatic
// start, model switch, restart after a crash, the user's own) runs through one queue, so
// two of them never overlap, and each start first looks at what is already running.
import { type CommandBindings, type CommandFailure, commandBindings } from '@/lib/commandBindings';
import { type FailureCode, failureMessage, hasFailureCode } from '@/lib/errors';
import { createLogger } from '@/lib/createLogger';
import type { LlamaServerStatus } from '@/lib/types';
import { ModelDownloadService } from '@/services/ModelDownloadService';
import { withRetry } from '@/services/withRetry';

export interface StartRequest {
  modelPath: string;
  port: number;
  ctxSize: number;
  nGpuLayers?: number;
  visionModelMaxContext: number;
  slotSavePath?: string;
  requiredRamMb?: number;
}

/**
 * A start that succeeded, with the context size to budget against (what the running server
 * reports, never more than asked) and whether it runs with a vision projector, or its failure text.
 */
export type StartOutcome = { ok: true; ctxSize: number; vision: boolean } | { ok: false; message: string };

export interface ServerControllerDeps {
  bindings: Pick<CommandBindings, 'llamaServerStart' | 'llamaServerStop' | 'llamaServerStatus'>;
  findMmprojPath: (modelFilename: string) => Promise<string | undefined>;
  now: () => number;
}

// A native start failure, carried with its own value so the retry rule can read its code.
class StartFailure extends Error {
  constructor(readonly failure: unknown) {
    super(failureMessage(failure));
  }
}

// Start failures that may pass: a port still held by a program on its way out, a slow load.
const kPassingStartFailures: readonly FailureCode[] = ['port-in-use', 'start-timed-out'];

const kStartRetry = {
  maxRetries: 2,
  baseDelay: 1000,
  retryWhen: (error: unknown) => error instanceof StartFailure && hasFailureCode(error.failure, kPassingStartFailures),
};

/** Least time between two automatic restarts after crashes. */
export const kCrashRestartInterval = 60_000;

const log = createLogger('LlamaServer');

/** The context a running server has (a model caps what was asked), never more than `asked`. */
export function servedContext(asked: number, status: Pick<LlamaServerStatus, 'ctx_size'>): number {
  const served = status.ctx_size;
  return typeof served === 'number' && served > 0 ? Math.min(asked, served) : asked;
}

export class ServerController {
  private queue: Promise<unknown> = Promise.resolve();
  private lastCrashRestart = Number.NEGATIVE_INFINITY;
  // The model, context and projector of the last start made here, to know what a running server uses.
  private started: { modelPath: string; ctxSize: number; vision: boolean } | null = null;

  constructor(private readonly deps: ServerControllerDeps) {}

  /** Runs `task` after every earlier one has ended, whatever their outcome. */
  run<T>(task: () => Promise<T>): Promise<T> {
    const next = this.queue.then(task, task);
    this.queue = next.catch(() => undefined);
    return next;
  }

  /**
   * Makes the server run `modelPath`: nothing to do when it already does, a stop first
   * when it runs another model, else a start with retries of passing failures.
   */
  ensureRunning(request: StartRequest): Promise<StartOutcome> {
    return this.run(async () => {
      try {
        return await this.ensureNow(request);
      } catch (error) {
        return { ok: false, message: failureMessage(error) } as const;
      }
    });
  }

  private async ensureNow(request: StartRequest): Promise<StartOutcome> {
    {
      const status = await this.deps.bindings.llamaServerStatus();
      if (status.status === 'ok' && status.data.running) {
        if (status.data.model_path === request.modelPath) {
          const { ctxSize: asked, vision } =
            this.started?.modelPath === request.modelPath ? this.started : await this.plan(request);
          return { ok: true, ctxSize: servedContext(asked, status.data), vision } as const;
        }
        await this.deps.bindings.llamaServerStop();
      }
      return this.startNow(request);
    }
  }

  /** Stops the server; answers null, or the failure's text. */
  async stop(): Promise<string | null> {
    const failure = await this.stopOrFailure();
    if (failure === null) return null;
    if (failure instanceof Error) return failure.message;
    return failureMessage(failure);
  }

  /** Stops the server; answers null, or the failure itself (a native failure or a page Error). */
  stopOrFailure(): Promise<CommandFailure | Error | null> {
    return this.run(async () => {
      try {
        return await this.stopNow();
      } catch (error) {
        return error instanceof Error ? error : new Error('Failed to stop llama-server');
      }
    });
  }

  /**
   * Stops the server when the status says it runs, and starts nothing: a newly chosen model
   * then runs from the next start. A failure of the page's own calls rejects.
   */
  stopIfRunning(): Promise<void> {
    return this.run(async () => {
      const status = await this.deps.bindings.llamaServerStatus();
      if (status.status === 'ok' && status.data.running) await this.stopNow();
    });
  }

  private async stopNow(): Promise<CommandFailure | null> {
    const result = await this.deps.bindings.llamaServerStop();
    if (result.status !== 'ok') return result.error;
    this.started = null;
    return null;
  }

  /** True at most once per interval: whether a crash may be answered by an automatic restart. */
  claimCrashRestart(): boolean {
    const now = this.deps.now();
    if (now - this.lastCrashRestart < kCrashRestartInterval) return false;
    this.lastCrashRestart = now;
    return true;
  }

  private async plan(request: StartRequest): Promise<{ ctxSize: number; vision: boolean; mmprojPath?: string }> {
    const fileName = request.modelPath.slice(request.modelPath.lastIndexOf('/') + 1);
    const mmprojPath = await this.deps.findMmprojPath(fileName);
    if (mmprojPath === undefined) return { ctxSize: request.ctxSize, vision: false };
    log.info('Found mmproj for vision support', { mmprojPath });
    return { ctxSize: Math.min(request.ctxSize, request.visionModelMaxContext), vision: true, mmprojPath };
  }

  private async startNow(request: StartRequest): Promise<StartOutcome> {
    try {
      const { ctxSize, vision, mmprojPath } = await this.plan(request);
      await withRetry(
        async () => {
          const result = await this.deps.bindings.llamaServerStart(
            request.modelPath,
            request.port,
            ctxSize,
            request.nGpuLayers ?? null,
            mmprojPath ?? null,
            request.slotSavePath ?? null,
            request.requiredRamMb ?? null,
          );
          if (result.status === 'error') throw new StartFailure(result.error);
          return result.data;
        },
        kStartRetry,
        (attempt, maxRetries) => log.warn('Server start retry', { attempt, maxRetries }),
      );
      this.started = { modelPath: request.modelPath, ctxSize, vision };
      const status = await this.deps.bindings.llamaServerStatus().catch(() => null);
      const served = status?.status === 'ok' ? servedContext(ctxSize, status.data) : ctxSize;
      if (served < ctxSize) log.info('The model allows a smaller context than asked', { asked: ctxSize, served });
      return { ok: true, ctxSize: served, vision };
    } catch (error) {
      return { ok: false, message: error instanceof Error ? error.message : 'Failed to start llama-server' };
    }
  }
}

/** The page-wide controller. */
export const serverController = new ServerController({
  bindings: commandBindings,
  findMmprojPath: (fileName) => ModelDownloadService.findMmprojPath(fileName),
  now: () => Date.now(),
});
