// The page's root: the default error screen around the toasts, the update card, the model-hub
// import dialog, the path prompt of a shell without file dialogs and the gate.
import { Toaster } from 'sonner';

import { AppGate } from '@/components/AppGate';
import { ErrorBoundary } from '@/components/ErrorBoundary';
import { PathPromptDialog } from '@/components/PathPromptDialog';
import { UpdateNotification } from '@/components/UpdateNotification';
import { HuggingFaceImportDialog } from '@/components/import/HuggingFaceImportDialog';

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
