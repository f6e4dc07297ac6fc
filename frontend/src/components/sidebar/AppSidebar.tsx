// The left column: brand, "New Chat", the conversation list and the footer.
import * as Tooltip from '@radix-ui/react-tooltip';
import { HelpCircle, Plus, Settings } from 'lucide-react';
import { Link, useLocation, useNavigate } from 'react-router';
import { v7 as uuidv7 } from 'uuid';

import { WindowDragStrip } from '@/components/WindowDragStrip';
import { Sidebar } from '@/components/ui/sidebar';
import { openerOpenUrl } from '@/lib/pageServices';
import { cn } from '@/lib/utils';
import { useModelStore } from '@/stores/useModelStore';

import { ChatHistory } from './ChatHistory';

export const kSupportUrl = 'https://quorvanta.app/support';

export function AppSidebar() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const isModelLoaded = useModelStore((state) => state.isModelLoaded);
  const onSettings = pathname === '/settings';

  return (
    <Sidebar>
      <WindowDragStrip className="h-7" />
      <div className="flex items-center gap-3 px-4 pb-3">
        <img src="/logo.svg" alt="Quorvanta" className="size-10" />
        <div className="flex flex-col">
          <span className="font-semibold">Quorvanta.app</span>
          <span className="text-xs text-muted-foreground">Private AI Assistant</span>
        </div>
      </div>
      <div className="px-3 pb-2">
        <button
          type="button"
          onClick={() => navigate(`/chat/${uuidv7()}`, { replace: true })}
          className="flex w-full items-center justify-center gap-2 rounded-md bg-primary px-3 py-2 text-sm font-medium text-primary-foreground hover:opacity-90"
        >
          <Plus className="size-4" aria-hidden />
          New Chat
        </button>
      </div>
      <ChatHistory />
      <div className="flex flex-col gap-1 border-t p-2">
        <button
          type="button"
          onClick={() =>
            openerOpenUrl(kSupportUrl).catch((error: unknown) => console.error('Failed to open support page:', error))
          }
          className="flex items-center gap-2 rounded-md px-2 py-1.5 text-sm hover:bg-sidebar-accent"
        >
          <HelpCircle className="size-4" aria-hidden />
          Feedback &amp; Support
        </button>
        <Link
          to="/settings"
          data-active={onSettings ? 'true' : undefined}
          className={cn(
            'flex items-center gap-2 rounded-md px-2 py-1.5 text-sm hover:bg-sidebar-accent',
            onSettings && 'bg-sidebar-accent font-medium',
          )}
        >
          <Settings className="size-4" aria-hidden />
          <span className="flex-1">Settings</span>
          <Tooltip.Provider delayDuration={0}>
            <Tooltip.Root>
              <Tooltip.Trigger asChild>
                <span
                  data-testid="model-status-dot"
                  className={cn('size-1.5 rounded-full', isModelLoaded ? 'bg-green-500' : 'bg-gray-400')}
                />
              </Tooltip.Trigger>
              <Tooltip.Portal>
                <Tooltip.Content
                  side="right"
                  className="z-50 rounded-md bg-foreground px-2 py-1 text-xs text-background"
                >
                  {isModelLoaded ? 'Model loaded' : 'No model loaded'}
                </Tooltip.Content>
              </Tooltip.Portal>
            </Tooltip.Root>
          </Tooltip.Provider>
        </Link>
      </div>
    </Sidebar>
  );
}
