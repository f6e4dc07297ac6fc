import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  type IpcHandler,
  NativeFailure,
  fakeKeyValueStore,
  installFakeShell,
  leaveShell,
  settle,
} from '@/test/fakeShell';
import { useModelStore } from '@/stores/useModelStore';
import { type SetupData, useSetupStore } from '@/stores/useSetupStore';

import { SetupWizard } from './SetupWizard';
import { buildRecommendation } from './buildRecommendation';
import { serverStatus } from '@/test/serverStatus';

const kLiteFile = 'gemma-3-270m-it-Q4_K_M.gguf';
const kChoice = 'Pick Your AI Assistant';

function Where() {
  return <p data-testid="where">{useLocation().pathname}</p>;
}

/** A native download the test ends by hand. */
function heldDownloads() {
  const pending: Array<{ url: string; resolve: (path: string) => void }> = [];
  const handler: IpcHandler = ({ url }) =>
    new Promise<string>((resolve) => pending.push({ url: String(url), resolve }));
  return { pending, handler };
}

const running = (value: boolean) => serverStatus({ running: value, port: 18081 });

function renderWizard(setup: Partial<SetupData>, handlers: Record<string, IpcHandler> = {}) {
  const kv = fakeKeyValueStore();
  const shell = installFakeShell({ ...kv.handlers, ...handlers });
  useSetupStore.setState({ ...useSetupStore.getInitialState(), ...setup });
  const onComplete = vi.fn();
  render(
    <MemoryRouter initialEntries={['/']}>
      <Routes>
        <Route path="/" element={<SetupWizard onComplete={onComplete} />} />
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
  return { shell, onComplete };
}

beforeEach(() => {
  sessionStorage.clear();
  useModelStore.setState({ activeDownloads: {} });
});

afterEach(() => {
  leaveShell();
});

describe('SetupWizard after a reload', () => {
  it.each([
    { name: 'step 4 (this run chose no model)', setup: { currentStep: 4, selectedModelId: 'google/gemma-3' } },
    {
      name: 'step 5 without a model path',
      setup: { currentStep: 5, useExternalModel: false, downloadedModelPath: null },
    },
    {
      name: 'step 5 with an own file chosen but no path',
      setup: { currentStep: 5, useExternalModel: true, downloadedModelPath: '/m/x.gguf' },
    },
  ])('goes back to the model choice from $name', async ({ setup }) => {
    const { shell } = renderWizard(setup);
    expect(await screen.findByText(kChoice)).toBeTruthy();
    expect(useSetupStore.getState().currentStep).toBe(3);
    expect(shell.callsOf('download_gguf_model')).toHaveLength(0);
    expect(shell.callsOf('llama_server_start')).toHaveLength(0);
  });

  it('starts the server again from step 5 with the stored own file and the recommendation', async () => {
    const { shell } = renderWizard(
      {
        currentStep: 5,
        useExternalModel: true,
        externalModelPath: '/m/own.gguf',
        downloadedMmprojPath: '/m/mmproj-x.gguf',
        recommendation: buildRecommendation(4),
      },
      {
        llama_server_status: () => running(shell.callsOf('llama_server_start').length > 0),
        llama_server_start: () => 18081,
      },
    );
    expect(await screen.findByText('Preparing Your AI')).toBeTruthy();
    expect(await screen.findByText('All Set!', undefined, { timeout: 3000 })).toBeTruthy();
    expect(shell.callsOf('llama_server_start').map((c) => c.args)).toEqual([
      {
        modelPath: '/m/own.gguf',
        port: null,
        ctxSize: 2048,
        nGpuLayers: 35,
        mmprojPath: null,
        slotSavePath: null,
        requiredRamMb: null,
      },
    ]);
  });
});

describe('SetupWizard downloads', () => {
  it('ignores a download the user left, and joins it when the same model is chosen again', async () => {
    const downloads = heldDownloads();
    const { shell } = renderWizard(
      { currentStep: 3, recommendation: buildRecommendation(3) },
      {
        download_gguf_model: downloads.handler,
        llama_server_status: () => running(false),
        llama_server_start: () => 18081,
      },
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Continue with Lite' }));
    expect(await screen.findByText('Downloading Gemma 3')).toBeTruthy();
    expect(screen.getByText('0%')).toBeTruthy();
    expect(screen.getByText('0 MB of 0 MB')).toBeTruthy();
    expect(screen.getByText('Speed: 0.0 MB/s')).toBeTruthy();
    expect(screen.getByText('Calculating...')).toBeTruthy();
    await waitFor(() => expect(downloads.pending).toHaveLength(1));

    // Left, then chosen again while the transfer still runs: no second native download.
    fireEvent.click(screen.getByRole('button', { name: /Cancel Download/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Continue with Lite' }));
    expect(await screen.findByText('Downloading Gemma 3')).toBeTruthy();
    await settle();
    expect(shell.callsOf('download_gguf_model')).toHaveLength(1);

    await act(async () => downloads.pending[0]!.resolve(`/models/${kLiteFile}`));
    expect(await screen.findByText('Preparing Your AI')).toBeTruthy();
    expect(useSetupStore.getState().downloadedModelPath).toBe(`/models/${kLiteFile}`);
    expect(useSetupStore.getState().downloadedMmprojPath).toBeNull();
    expect(useModelStore.getState().activeDownloads).toEqual({});
  });

  it('stays on the model choice when a download the user left ends', async () => {
    const downloads = heldDownloads();
    renderWizard(
      { currentStep: 3, recommendation: buildRecommendation(3) },
      { download_gguf_model: downloads.handler },
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Continue with Lite' }));
    await waitFor(() => expect(downloads.pending).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: /Cancel Download/ }));
    expect(await screen.findByText(kChoice)).toBeTruthy();

    await act(async () => downloads.pending[0]!.resolve(`/models/${kLiteFile}`));
    await settle();
    expect(screen.getByText(kChoice)).toBeTruthy();
    expect(useSetupStore.getState()).toMatchObject({ currentStep: 3, downloadedModelPath: null });
    expect(useModelStore.getState().activeDownloads).toEqual({});
  });

  it('shows a failed download with its message, and a retry that succeeds moves on', async () => {
    let attempts = 0;
    const { shell } = renderWizard(
      { currentStep: 3, recommendation: buildRecommendation(3) },
      {
        download_gguf_model: () => {
          attempts += 1;
          return attempts === 1
            ? new NativeFailure({
                category: 'model',
                message: 'Download failed with status: 404 Not Found',
                recoverable: false,
              })
            : `/models/${kLiteFile}`;
        },
        llama_server_status: () => running(false),
        llama_server_start: () => 18081,
      },
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Continue with Lite' }));
    expect(await screen.findByText('Download Failed')).toBeTruthy();
    expect(screen.getByText('Download failed')).toBeTruthy();
    expect(screen.getByText('Download failed with status: 404 Not Found')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Retry/ }));
    expect(await screen.findByText('Preparing Your AI')).toBeTruthy();
    expect(shell.callsOf('download_gguf_model')).toHaveLength(2);
  });
});

describe('SetupWizard server start and ending', () => {
  it('returns to the choice with a toast when the start fails', async () => {
    const toastError = vi.spyOn(toast, 'error').mockImplementation(() => 0);
    renderWizard(
      { currentStep: 5, useExternalModel: true, externalModelPath: '/m/own.gguf' },
      {
        llama_server_status: () => running(false),
        llama_server_start: () => Promise.reject(new Error('unused')),
      },
    );
    expect(await screen.findByText(kChoice)).toBeTruthy();
    expect(toastError).toHaveBeenCalledWith('Failed to load model', { description: expect.stringMatching(/^Error: /) });
  });

  it.each([
    {
      how: 'a prompt',
      act: () => fireEvent.click(screen.getByRole('button', { name: '"Write a haiku about coding"' })),
      prompt: 'Write a haiku about coding',
    },
    { how: 'Enter', act: () => fireEvent.keyDown(window, { key: 'Enter' }), prompt: null },
    {
      how: 'Start Chatting',
      act: () => fireEvent.click(screen.getByRole('button', { name: 'Start Chatting →' })),
      prompt: null,
    },
  ])('ends with $how: setup complete, a new chat, the prompt handed over', async ({ act: end, prompt }) => {
    const { onComplete } = renderWizard({ currentStep: 6 });
    expect(await screen.findByText('All Set!')).toBeTruthy();
    end();
    const where = await screen.findByTestId('where');
    expect(where.textContent).toMatch(/^\/chat\/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(useSetupStore.getState()).toMatchObject({ completed: true, skipped: false });
    expect(sessionStorage.getItem('initialPrompt')).toBe(prompt);
  });
});
