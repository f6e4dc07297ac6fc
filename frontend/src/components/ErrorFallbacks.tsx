// The fallback screens of the page's areas: an icon, a heading and a line of text, centred.
import { AlertCircle, MessageSquareWarning, Settings, Wand2 } from 'lucide-react';
import type { ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { v4 as uuidv4 } from 'uuid';

interface FallbackProps {
  icon: ReactNode;
  heading?: string;
  text: string;
  action?: { label: string; onClick: () => void };
}

function Fallback({ icon, heading, text, action }: FallbackProps) {
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
      {icon}
      {heading && <h2 className="text-lg font-semibold">{heading}</h2>}
      <p className="max-w-sm text-sm text-muted-foreground">{text}</p>
      {action && (
        <button
          type="button"
          onClick={action.onClick}
          className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground hover:opacity-90"
        >
          {action.label}
        </button>
      )}
    </div>
  );
}

const iconClass = 'size-10 text-muted-foreground';

export function SidebarErrorFallback() {
  return <Fallback icon={<AlertCircle className={iconClass} aria-hidden />} text="Sidebar unavailable" />;
}

export function ChatErrorFallback() {
  const navigate = useNavigate();
  return (
    <Fallback
      icon={<MessageSquareWarning className={iconClass} aria-hidden />}
      heading="Chat Error"
      text="There was a problem loading this conversation. Your messages are safe."
      action={{ label: 'New Chat', onClick: () => navigate(`/chat/${uuidv4()}`) }}
    />
  );
}

export function SettingsErrorFallback() {
  const navigate = useNavigate();
  return (
    <Fallback
      icon={<Settings className={iconClass} aria-hidden />}
      heading="Settings Error"
      text="Unable to load settings. Your configuration is safe."
      action={{ label: 'Go Home', onClick: () => navigate('/') }}
    />
  );
}

export function SetupErrorFallback() {
  return (
    <Fallback
      icon={<Wand2 className={iconClass} aria-hidden />}
      heading="Setup Error"
      text="The setup wizard encountered an error. You can try again or skip setup."
      action={{ label: 'Reload App', onClick: () => window.location.reload() }}
    />
  );
}
