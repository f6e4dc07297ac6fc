// The page's root: the default error screen around the toasts, the update card, the model-hub
// import dialog (both mount here when they exist) and the gate.
import { Toaster } from 'sonner';

import { AppGate } from '@/components/AppGate';
import { ErrorBoundary } from '@/components/ErrorBoundary';

export default function App() {
  return (
    <ErrorBoundary>
      <Toaster position="top-right" closeButton />
      <AppGate />
    </ErrorBoundary>
  );
}
