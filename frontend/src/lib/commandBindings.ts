// One method per native command, in the order of the native registry. Every method answers
// a CommandResult: a native failure (an AppError or a refusal text) never throws, while a
// failure inside the page (outside the shell, arguments that cannot be serialised) does.
// This is the page's one caller of native commands; the page services have their own typed
// modules (pageServices; shellFetch for http.fetch). eslint holds every other module to them.
import { invoke } from './bridge';
import type {
  AppError,
  BackupResult,
  Conversation,
  CreateConversationData,
  CreateMessage,
  ExportedConversation,
  ImageData,
  LlamaServerStatus,
  Message,
  MessagePart,
  PdfTextResult,
  SetupStatus,
  SystemResources,
} from './types';

/** What a native command failed with: an AppError, or a text (bridge refusals, setup commands). */
export type CommandFailure = AppError | string;

export type CommandResult<T> = { status: 'ok'; data: T } | { status: 'error'; error: CommandFailure };

async function call<T>(command: string, args: Record<string, unknown>): Promise<CommandResult<T>> {
  try {
    return { status: 'ok', data: await invoke<T>(command, args) };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: 'error', error: error as CommandFailure };
  }
}

/**
 * The data of a command's answer, or a rejection with the native failure value itself (never
 * wrapped), for callers that let a failure fail the whole operation.
 */
export async function commandValue<T>(pending: Promise<CommandResult<T>>): Promise<T> {
  const result = await pending;
  if (result.status === 'error') throw result.error;
  return result.data;
}

type Bytes = number[] | Uint8Array;

export const commandBindings = {
  createConversation: (data: CreateConversationData) => call<Conversation>('create_conversation', { data }),
  listConversations: (includeArchived: boolean, limit?: number | null, offset?: number | null) =>
    call<Conversation[]>('list_conversations', { includeArchived, limit, offset }),
  getConversation: (id: string) => call<Conversation | null>('get_conversation', { id }),
  saveMessage: (data: CreateMessage) => call<Message>('save_message', { data }),
  loadMessages: (conversationId: string) => call<Message[]>('load_messages', { conversationId }),
  saveAttachments: (messageId: string, images: ImageData[]) =>
    call<MessagePart[]>('save_attachments', { messageId, images }),
  loadFileContent: (fileUrl: string) => call<ImageData>('load_file_content', { fileUrl }),
  deleteConversation: (id: string) => call<null>('delete_conversation', { id }),
  updateConversationTitle: (id: string, title: string) => call<null>('update_conversation_title', { id, title }),
  deleteAllConversations: () => call<number>('delete_all_conversations', {}),
  exportConversation: (id: string) => call<ExportedConversation>('export_conversation', { id }),
  exportAllConversations: () => call<ExportedConversation[]>('export_all_conversations', {}),
  backupDatabase: (destination: string) => call<BackupResult>('backup_database', { destination }),
  prepareRestoreDatabase: (backupPath: string) => call<boolean>('prepare_restore_database', { backupPath }),
  extractPdfText: (filePath: string) => call<PdfTextResult>('extract_pdf_text', { filePath }),
  saveTempFile: (fileName: string, fileData: Bytes) => call<string>('save_temp_file', { fileName, fileData }),
  cleanupTempFile: (filePath: string) => call<null>('cleanup_temp_file', { filePath }),
  cleanupAllTempFiles: () => call<number>('cleanup_all_temp_files', {}),
  cleanupOldTempFiles: () => call<number>('cleanup_old_temp_files', {}),
  // `fileName` names the saved file instead of the URL's last segment (optional natively).
  downloadGgufModel: (url: string, fileName?: string | null) => call<string>('download_gguf_model', { url, fileName }),
  listDownloadedModels: () => call<string[]>('list_downloaded_models', {}),
  getModelPath: (filename: string) => call<string>('get_model_path', { filename }),
  llamaServerCheckInstalled: () => call<boolean>('llama_server_check_installed', {}),
  llamaServerStart: (
    modelPath: string,
    port: number | null,
    ctxSize: number | null,
    nGpuLayers: number | null,
    mmprojPath: string | null,
    slotSavePath: string | null,
    requiredRamMb: number | null,
  ) =>
    call<number>('llama_server_start', {
      modelPath,
      port,
      ctxSize,
      nGpuLayers,
      mmprojPath,
      slotSavePath,
      requiredRamMb,
    }),
  llamaServerStop: () => call<null>('llama_server_stop', {}),
  llamaServerStatus: () => call<LlamaServerStatus>('llama_server_status', {}),
  llamaServerGetApiUrl: () => call<string>('llama_server_get_api_url', {}),
  llamaServerSlotSave: (filename: string) => call<null>('llama_server_slot_save', { filename }),
  llamaServerSlotRestore: (filename: string) => call<null>('llama_server_slot_restore', { filename }),
  llamaServerSlotErase: () => call<null>('llama_server_slot_erase', {}),
  getSystemResources: () => call<SystemResources>('get_system_resources', {}),
  checkSetupStatus: () => call<SetupStatus>('check_setup_status', {}),
  runSetup: () => call<null>('run_setup', {}),
};

export type CommandBindings = typeof commandBindings;
