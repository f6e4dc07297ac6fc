// The "Data & Export" tab: the export of every conversation to one JSON file, and the deletion
// of every conversation behind a confirmation.
import { AlertTriangle, Download, Trash2 } from 'lucide-react';
import { toast } from 'sonner';

import { ConfirmDialog } from '@/components/ui/ConfirmDialog';
import { commandBindings, commandValue } from '@/lib/commandBindings';
import { ConversationService } from '@/lib/ConversationService';
import { exportAllFileName } from '@/lib/exportFileNames';
import { useConversationStore } from '@/stores/useConversationStore';

import { ActionButton, SettingsCard, whileBusy } from './settingsUi';

/** Exports every conversation through the save dialog; an empty store opens no dialog. */
export async function exportAllConversations(): Promise<void> {
  try {
    const conversations = await ConversationService.exportAllConversations();
    if (conversations.length === 0) {
      toast.warning('No conversations to export');
      return;
    }
    await ConversationService.downloadAsJson(conversations, exportAllFileName(new Date()));
    toast.success(`Exported ${conversations.length} conversation(s)`);
  } catch {
    toast.error('Failed to export conversations');
  }
}

/** Deletes every conversation and empties the sidebar's list. */
export async function deleteAllConversations(): Promise<void> {
  try {
    const deleted = await commandValue(commandBindings.deleteAllConversations());
    useConversationStore.getState().clearConversations();
    toast.success(`Deleted ${deleted} conversation${deleted === 1 ? '' : 's'}`);
  } catch (error) {
    console.error('Delete error:', error);
    toast.error('Failed to delete conversations');
  }
}

export interface DataBusy {
  exporting: boolean;
  deleting: boolean;
  dialogOpen: boolean;
}

export function DataExportTab({ busy, onBusy }: { busy: DataBusy; onBusy: (change: Partial<DataBusy>) => void }) {
  const runExport = () => whileBusy((exporting) => onBusy({ exporting }), exportAllConversations);
  const runDelete = () => {
    onBusy({ dialogOpen: false });
    return whileBusy((deleting) => onBusy({ deleting }), deleteAllConversations);
  };

  return (
    <>
      <SettingsCard
        icon={<Download className="size-5 text-muted-foreground" aria-hidden />}
        title="Export Data"
        description="Download your conversations"
      >
        <div className="flex items-center justify-between gap-4 py-3">
          <p className="text-sm text-muted-foreground">
            Export all conversations as a JSON file for backup or analysis.
          </p>
          <ActionButton
            variant="primary"
            busy={busy.exporting}
            disabled={busy.exporting}
            icon={<Download className="size-4" aria-hidden />}
            onClick={() => void runExport()}
          >
            Export All Conversations
          </ActionButton>
        </div>
      </SettingsCard>
      <SettingsCard
        icon={<Trash2 className="size-5 text-destructive" aria-hidden />}
        title="Clear All Chats"
        description="Permanently delete all conversations"
        className="border-destructive/40"
      >
        <div className="flex flex-col gap-3 py-3">
          <div className="flex items-start gap-2 rounded-md bg-destructive/10 p-3 text-sm text-red-700">
            <AlertTriangle className="mt-0.5 size-4 shrink-0" aria-hidden />
            This action cannot be undone. All conversation history will be permanently deleted from your device.
          </div>
          <ActionButton
            variant="danger"
            className="self-start"
            busy={busy.deleting}
            disabled={busy.deleting}
            icon={<Trash2 className="size-4" aria-hidden />}
            onClick={() => onBusy({ dialogOpen: true })}
          >
            {busy.deleting ? 'Deleting...' : 'Delete All Conversations'}
          </ActionButton>
        </div>
      </SettingsCard>
      <ConfirmDialog
        open={busy.dialogOpen}
        onOpenChange={(open) => onBusy({ dialogOpen: open })}
        title="Delete all conversations?"
        description="This will permanently delete all conversations and messages. This action cannot be undone."
        actionLabel="Delete All"
        onAction={() => void runDelete()}
        destructive
      />
    </>
  );
}
