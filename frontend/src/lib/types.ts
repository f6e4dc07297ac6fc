// Records exchanged with the native side, in the JSON form the bridge carries them.

export type ErrorCategory =
  'model' | 'database' | 'filesystem' | 'validation' | 'resource' | 'ratelimit' | 'permission' | 'unknown';

/** The failure value of every native command except the two setup commands. */
export interface AppError {
  category: ErrorCategory;
  message: string;
  recoverable: boolean;
  suggestion?: string;
}

export type Backend = 'llamacpp' | 'cloud';
export type StoredRole = 'user' | 'assistant' | 'system';

export interface Conversation {
  id: string;
  title: string;
  model_id: string;
  backend: Backend;
  created_at: string;
  updated_at: string;
  is_pinned: boolean;
  is_archived: boolean;
}

export interface Message {
  id: string;
  conversation_id: string;
  role: StoredRole;
  /** The JSON text of the message's parts, exactly as the page stored it. */
  parts: string;
  model_used: string | null;
  tokens_used: number | null;
  created_at: string;
}

/** A part as the store builds it for attachments; absent keys are left out. */
export interface MessagePart {
  type?: string;
  text?: string;
  url?: string;
  mediaType?: string;
  filename?: string;
}

export interface CreateConversationData {
  id?: string | null;
  title: string;
  model_id: string;
  backend: string;
}

export interface CreateMessage {
  conversation_id: string;
  role: string;
  parts: string;
  model_used?: string | null;
}

export interface ImageData {
  base64: string;
  mediaType: string;
  filename?: string;
}

export interface ExportedConversation {
  conversation: Conversation;
  messages: Message[];
  exported_at: string;
}

export interface BackupResult {
  backup_path: string;
  size_bytes: string;
}

export interface PdfTextResult {
  success: boolean;
  text: string;
  page_count: number | null;
  error?: string;
}

export interface LlamaServerStatus {
  running: boolean;
  port: number | null;
  model_path: string | null;
  api_url: string | null;
  slot_cache_enabled: boolean;
  slot_save_path: string | null;
  api_key: string | null;
  /** The context in tokens the running server reports (the model may allow less than asked). */
  ctx_size?: number | null;
}

/** The machine's figures for the set-up wizard; null where the native side could not read one. */
export interface SystemResources {
  total_memory_bytes: number | null;
  available_memory_bytes: number | null;
  /** Free space of the disk that holds the models folder. */
  models_free_bytes: number | null;
}

export interface SetupStatus {
  isComplete: boolean;
}

/** Payload of "llama-server-crashed". */
export interface LlamaServerCrashEvent {
  exit_code: number | null;
  model_path: string;
  was_intentional: boolean;
}

/** Payload of "download-progress". */
export interface DownloadProgress {
  downloaded: number;
  total: number;
  percentage: number;
  filename: string;
  speed_mbps: number;
}
