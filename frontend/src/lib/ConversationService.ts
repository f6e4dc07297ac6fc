// Conversation operations of the sidebar and the settings page. They take the bare bridge
// road, so a native failure fails the call with the AppError itself.
import { invoke } from './bridge';
import { dialogSave, fsWriteTextFile } from './pageServices';
import type { Conversation, ExportedConversation } from './types';

export class ConversationService {
  private constructor() {}

  static async createConversation(id: string, title: string, modelId: string, backend: string): Promise<Conversation> {
    try {
      const conversation = await invoke<Conversation>('create_conversation', {
        data: { id, title, model_id: modelId, backend },
      });
      console.log('Conversation created:', conversation);
      return conversation;
    } catch (error) {
      console.error('Failed to create conversation:', error);
      throw error;
    }
  }

  /** Never fails: a native failure answers an empty list. */
  static async listConversations(
    includeArchived = false,
    limit: number | null = null,
    offset: number | null = null,
  ): Promise<Conversation[]> {
    try {
      return await invoke<Conversation[]>('list_conversations', { includeArchived, limit, offset });
    } catch (error) {
      console.error('Failed to list conversations:', error);
      return [];
    }
  }

  static async deleteConversation(id: string): Promise<void> {
    try {
      await invoke<null>('delete_conversation', { id });
    } catch (error) {
      console.error('Failed to delete conversation:', error);
      throw error;
    }
  }

  static async exportConversation(id: string): Promise<ExportedConversation> {
    try {
      return await invoke<ExportedConversation>('export_conversation', { id });
    } catch (error) {
      console.error('Failed to export conversation:', error);
      throw error;
    }
  }

  static async exportAllConversations(): Promise<ExportedConversation[]> {
    try {
      return await invoke<ExportedConversation[]>('export_all_conversations', {});
    } catch (error) {
      console.error('Failed to export all conversations:', error);
      throw error;
    }
  }

  /**
   * Asks for a file with the save dialog and writes `data` there as 2-space JSON. A cancelled
   * dialog writes nothing and ends normally; dialog and write failures reach the caller.
   */
  static async downloadAsJson(data: unknown, fileName: string): Promise<void> {
    const text = JSON.stringify(data, null, 2);
    const path = await dialogSave({
      defaultPath: fileName,
      filters: [{ name: 'JSON', extensions: ['json'] }],
    });
    if (path === null) return;
    await fsWriteTextFile(path, text);
  }
}
