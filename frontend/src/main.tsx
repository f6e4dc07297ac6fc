import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import App from './App';
import { ShellAddressNeeded } from './components/ShellAddressNeeded';
import './index.css';
import { needsShellAddress } from './lib/bridge';
import { inertBehindModals } from './lib/inertBehindModals';
// The persisted stores start reading "settings.json" as soon as they are created.
import './stores/useModelStore';
import './stores/useSettingsStore';
import './stores/useSetupStore';

const root = document.getElementById('root');
if (!root) throw new Error('The page has no #root element');

// Nothing behind an open modal menu or dialog can be focused.
inertBehindModals();

createRoot(root).render(<StrictMode>{needsShellAddress() ? <ShellAddressNeeded /> : <App />}</StrictMode>);
