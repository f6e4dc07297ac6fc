// The page's root: the default error screen around the toasts, the update card, the model-hub
// import dialog, the path prompt of a shell without file dialogs and the gate. The two dialogs'
// code loads when they first open.
import { Toaster } from 'sonner';

import { AppGate } from '@/components/AppGate';
import { ErrorBoundary } from '@/components/ErrorBoundary';
import { UpdateNotification } from '@/components/UpdateNotification';
import { mountOnFirstUse } from '@/components/mountOnFirstUse';
import { usePathPrompt } from '@/lib/pathPrompt';
import { useImportStore } from '@/stores/useImportStore';

const HuggingFaceImportDialog = mountOnFirstUse(
  () => useImportStore((state) => state.pendingHfImport !== null),
  () => import('@/components/import/HuggingFaceImportDialog').then((module) => module.HuggingFaceImportDialog),
);
const PathPromptDialog = mountOnFirstUse(
  () => usePathPrompt((state) => state.request !== null),
  () => import('@/components/PathPromptDialog').then((module) => module.PathPromptDialog),
);

export default function App() {
  return (
    <ErrorBoundary>
      <Toaster position="top-right" closeButton />
      <UpdateNotification />
      <HuggingFaceImportDialog />
      <PathPromptDialog />
      <AppGate />
    </ErrorBoundary>
  );
}
