-- SQLite cannot change a CHECK constraint in place: rebuild conversations with the new backend
-- list and rename the old 'local' backend. Messages keep referring to the same ids.
DROP TRIGGER IF EXISTS update_conversation_timestamp;

CREATE TABLE conversations_new (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    model_id TEXT NOT NULL,
    backend TEXT NOT NULL CHECK(backend IN ('cloud', 'llamacpp')),
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    is_pinned BOOLEAN DEFAULT FALSE,
    is_archived BOOLEAN DEFAULT FALSE
);

INSERT INTO conversations_new (id, title, model_id, backend, created_at, updated_at, is_pinned, is_archived)
SELECT id, title, model_id,
       CASE WHEN backend = 'local' THEN 'llamacpp' ELSE backend END,
       created_at, updated_at, is_pinned, is_archived
FROM conversations;

DROP TABLE conversations;
ALTER TABLE conversations_new RENAME TO conversations;

CREATE INDEX IF NOT EXISTS idx_messages_conversation ON messages(conversation_id);
CREATE INDEX IF NOT EXISTS idx_messages_created_at ON messages(created_at);
CREATE INDEX IF NOT EXISTS idx_conversations_updated_at ON conversations(updated_at);
CREATE INDEX IF NOT EXISTS idx_conversations_backend ON conversations(backend);

CREATE TRIGGER update_conversation_timestamp
AFTER INSERT ON messages
FOR EACH ROW
BEGIN
    UPDATE conversations SET updated_at = CURRENT_TIMESTAMP WHERE id = NEW.conversation_id;
END;
