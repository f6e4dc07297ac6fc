// The page's root: the default error screen around the toasts, the update card, the model-hub
// import dialog and the gate.
import { Toaster } from 'sonner';

import { AppGate } from '@/components/AppGate';
import { ErrorBoundary } from '@/components/ErrorBoundary';
import { UpdateNotification } from '@/components/UpdateNotification';
import { HuggingFaceImportDialog } from '@/components/import/HuggingFaceImportDialog';

export default function App() {
  return (
    <ErrorBoundary>
      <Toaster position="top-right" closeButton />
      <UpdateNotification />
      <HuggingFaceImportDialog />
      <AppGate />
    </ErrorBoundary>
  );
}
