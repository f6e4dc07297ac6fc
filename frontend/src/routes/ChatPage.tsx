// The chat route's screen. The chat engine and its message list mount in the message area;
// until then it is an empty chat whose input keeps its draft.
import { useParams } from 'react-router';

import { useChatDraft } from '@/hooks/useChatDraft';

export default function ChatPage() {
  const { id = '' } = useParams();
  const { draft, setDraft } = useChatDraft(id);

  return (
    <div data-testid="chat-page" data-chat-id={id} className="flex h-full flex-col">
      <div data-testid="message-area" className="min-h-0 flex-1 overflow-y-auto" />
      <div className="p-4">
        <textarea
          aria-label="Message"
          placeholder="Type your message..."
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          rows={3}
          className="w-full resize-none rounded-xl border bg-background px-4 py-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
        />
      </div>
    </div>
  );
}
