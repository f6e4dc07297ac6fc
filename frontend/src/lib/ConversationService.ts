// Conversation operations of the sidebar and the settings page. A native failure fails the
// call with the AppError itself.
import { commandBindings, commandValue } from './commandBindings';
import { dialogSave, fsWriteTextFile } from './pageServices';
import type { Conversation, ExportedConversation } from './types';

export class ConversationService {
  private constructor() {}

  static async createConversation(id: string, title: string, modelId: string, backend: string): Promise<Conversation> {
    try {
      const conversation = await commandValue(
        commandBindings.createConversation({ id, title, model_id: modelId, backend }),
      );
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
      return await commandValue(commandBindings.listConversations(includeArchived, limit, offset));
    } catch (error) {
      console.error('Failed to list conversations:', error);
      return [];
    }
  }

  static async deleteConversation(id: string): Promise<void> {
    try {
      await commandValue(commandBindings.deleteConversation(id));
    } catch (error) {
      console.error('Failed to delete conversation:', error);
      throw error;
    }
  }

  static async exportConversation(id: string): Promise<ExportedConversation> {
    try {
      return await commandValue(commandBindings.exportConversation(id));
    } catch (error) {
      console.error('Failed to export conversation:', error);
      throw error;
    }
  }

  static async exportAllConversations(): Promise<ExportedConversation[]> {
    try {
      return await commandValue(commandBindings.exportAllConversations());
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
