// The first start of the local model server: stop one that runs, start it with the chosen
// model, and wait until it reports running.
import { type CommandBindings, commandBindings } from '@/lib/commandBindings';
import { failureMessage } from '@/lib/errors';

export type StartRow = 'server' | 'model' | 'ready';
export type RowState = 'pending' | 'loading' | 'done';

export interface FirstStart {
  modelPath: string;
  contextSize: number;
  gpuLayers: number;
  mmprojPath: string | null;
}

export interface StartDeps {
  commands: Pick<CommandBindings, 'llamaServerStatus' | 'llamaServerStop' | 'llamaServerStart'>;
  sleep: (ms: number) => Promise<void>;
}

export const kStopSettleMs = 500;
export const kReadyPolls = 10;
export const kReadyPollMs = 500;
export const kReadyPauseMs = 300;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const defaultDeps: StartDeps = { commands: commandBindings, sleep };

/** Resolves once the server runs; rejects with an Error whose text form is what the user sees. */
export async function startFirstServer(
  start: FirstStart,
  onRow: (row: StartRow, state: RowState) => void,
  { commands, sleep: wait }: StartDeps = defaultDeps,
): Promise<void> {
  onRow('server', 'loading');
  const before = await commands.llamaServerStatus();
  if (before.status === 'ok' && before.data.running) {
    // The start command refuses while a server runs.
    await commands.llamaServerStop();
    await wait(kStopSettleMs);
  }
  onRow('server', 'done');
  onRow('model', 'loading');
  const started = await commands.llamaServerStart(
    start.modelPath,
    null,
    start.contextSize,
    start.gpuLayers,
    start.mmprojPath,
    null,
    null,
  );
  if (started.status === 'error') throw new Error(failureMessage(started.error));
  onRow('model', 'done');
  onRow('ready', 'loading');
  let running = false;
  for (let poll = 0; poll < kReadyPolls && !running; poll += 1) {
    const status = await commands.llamaServerStatus();
    running = status.status === 'ok' && status.data.running;
    if (!running) await wait(kReadyPollMs);
  }
  if (!running) throw new Error('Server failed to become ready');
  onRow('ready', 'done');
  await wait(kReadyPauseMs);
}
