-- Serves the conversation list: active rows first filtered on is_archived, newest first.
CREATE INDEX IF NOT EXISTS idx_conversations_active_updated ON conversations(is_archived, updated_at DESC);
