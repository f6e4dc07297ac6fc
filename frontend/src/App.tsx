// The page's root: the default error screen around the toasts, the update card, the model-hub
// import dialog (when it exists) and the gate.
import { Toaster } from 'sonner';

import { AppGate } from '@/components/AppGate';
import { ErrorBoundary } from '@/components/ErrorBoundary';
import { UpdateNotification } from '@/components/UpdateNotification';

export default function App() {
  return (
    <ErrorBoundary>
      <Toaster position="top-right" closeButton />
      <UpdateNotification />
      <AppGate />
    </ErrorBoundary>
  );
}
