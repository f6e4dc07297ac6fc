import { useEffect, useState } from 'react';

import { invoke } from './lib/bridge';

type SetupState =
  | { kind: 'loading' }
  | { kind: 'ok'; value: unknown }
  | { kind: 'error'; error: unknown };

function describeError(error: unknown): string {
  return error instanceof Error ? error.message : JSON.stringify(error);
}

// Start-up skeleton: asks the native side whether setup is complete and shows the answer.
export default function App() {
  const [state, setState] = useState<SetupState>({ kind: 'loading' });

  useEffect(() => {
    let mounted = true;
    invoke<unknown>('check_setup_status').then(
      (value) => mounted && setState({ kind: 'ok', value }),
      (error: unknown) => mounted && setState({ kind: 'error', error }),
    );
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <main className="flex h-full items-center justify-center bg-neutral-50 p-6 font-sans text-neutral-900">
      <div className="flex flex-col items-center gap-4">
        <img src="/logo.svg" alt="" className="h-16 w-16" />
        <h1 className="text-xl font-semibold">Quorvanta</h1>
        {state.kind === 'loading' && <p className="text-neutral-500">Loading…</p>}
        {state.kind === 'ok' && (
          <pre data-testid="setup-status" className="rounded bg-neutral-100 px-3 py-2 text-sm">
            {JSON.stringify(state.value)}
          </pre>
        )}
        {state.kind === 'error' && (
          <pre data-testid="setup-error" className="rounded bg-red-50 px-3 py-2 text-sm text-red-700">
            {describeError(state.error)}
          </pre>
        )}
      </div>
    </main>
  );
}
