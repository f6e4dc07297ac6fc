// The sidebar kit: open state, the Control+B / Command+B toggle, a fixed panel on wide
// windows and a sheet from the left on narrow ones.
import * as Dialog from '@radix-ui/react-dialog';
import {
  type CSSProperties,
  type ReactNode,
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
} from 'react';

import { cn } from '@/lib/utils';

export const kSidebarWidth = '16rem';
export const kSidebarWidthMobile = '18rem';
const kMobileQuery = '(max-width: 767px)';

export interface SidebarContextValue {
  state: 'expanded' | 'collapsed';
  open: boolean;
  setOpen: (open: boolean) => void;
  openMobile: boolean;
  setOpenMobile: (open: boolean) => void;
  isMobile: boolean;
  toggleSidebar: () => void;
}

const SidebarContext = createContext<SidebarContextValue | null>(null);

export function useSidebar(): SidebarContextValue {
  const context = useContext(SidebarContext);
  if (!context) throw new Error('useSidebar must be used within a SidebarProvider.');
  return context;
}

function useIsMobile(): boolean {
  const [isMobile, setIsMobile] = useState(() => window.matchMedia?.(kMobileQuery).matches ?? false);
  useEffect(() => {
    const query = window.matchMedia?.(kMobileQuery);
    if (!query) return;
    const onChange = () => setIsMobile(query.matches);
    query.addEventListener('change', onChange);
    onChange();
    return () => query.removeEventListener('change', onChange);
  }, []);
  return isMobile;
}

export function SidebarProvider({ children, className }: { children: ReactNode; className?: string }) {
  const isMobile = useIsMobile();
  const [open, setOpen] = useState(true);
  const [openMobile, setOpenMobile] = useState(false);

  const toggleSidebar = useCallback(() => {
    if (isMobile) setOpenMobile((value) => !value);
    else setOpen((value) => !value);
  }, [isMobile]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'b' && (event.metaKey || event.ctrlKey)) {
        event.preventDefault();
        toggleSidebar();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [toggleSidebar]);

  const value = useMemo<SidebarContextValue>(
    () => ({
      state: open ? 'expanded' : 'collapsed',
      open,
      setOpen,
      openMobile,
      setOpenMobile,
      isMobile,
      toggleSidebar,
    }),
    [open, openMobile, isMobile, toggleSidebar],
  );

  return (
    <SidebarContext.Provider value={value}>
      <div
        style={{ '--sidebar-width': kSidebarWidth, '--sidebar-width-mobile': kSidebarWidthMobile } as CSSProperties}
        className={cn('flex h-screen w-full', className)}
      >
        {children}
      </div>
    </SidebarContext.Provider>
  );
}

export function Sidebar({ children }: { children: ReactNode }) {
  const { isMobile, openMobile, setOpenMobile, state } = useSidebar();

  if (isMobile) {
    return (
      <Dialog.Root open={openMobile} onOpenChange={setOpenMobile}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
          <Dialog.Content
            data-sidebar="sidebar"
            data-mobile="true"
            // The sheet renders in a portal, outside the provider's element that sets the width.
            style={{ '--sidebar-width-mobile': kSidebarWidthMobile } as CSSProperties}
            className="fixed inset-y-0 left-0 z-50 flex h-full w-(--sidebar-width-mobile) flex-col bg-sidebar text-sidebar-foreground shadow-lg"
          >
            <Dialog.Title className="sr-only">Sidebar</Dialog.Title>
            <Dialog.Description className="sr-only">Displays the mobile sidebar.</Dialog.Description>
            {children}
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    );
  }

  return (
    <div data-state={state} data-testid="sidebar" className="group peer hidden text-sidebar-foreground md:block">
      {/* Holds the panel's room in the row; its width goes to 0 when collapsed. */}
      <div
        className={cn(
          'relative h-svh bg-transparent transition-[width] duration-200 ease-linear',
          state === 'collapsed' ? 'w-0' : 'w-(--sidebar-width)',
        )}
      />
      <div
        data-sidebar="sidebar"
        className={cn(
          'fixed inset-y-0 z-10 hidden h-svh w-(--sidebar-width) flex-col bg-sidebar transition-[left] duration-200 ease-linear md:flex',
          state === 'collapsed' ? 'left-[calc(var(--sidebar-width)*-1)]' : 'left-0',
        )}
      >
        {children}
      </div>
    </div>
  );
}
