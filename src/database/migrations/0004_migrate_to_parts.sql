-- Messages become a JSON array of parts: the stored attachments (when they are a JSON array)
-- followed by one text part holding the old content. Irreversible: content and attachments go.
ALTER TABLE messages ADD COLUMN parts TEXT;

UPDATE messages SET parts = CASE
    WHEN attachments IS NULL OR attachments = '' OR attachments = '[]'
        THEN json_array(json_object('type', 'text', 'text', content))
    WHEN json_type(attachments) = 'array'
        THEN json_insert(attachments, '$[#]', json_object('type', 'text', 'text', content))
    ELSE json_array(json_object('type', 'text', 'text', content))
END;

CREATE TABLE messages_new (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL,
    role TEXT NOT NULL CHECK(role IN ('user', 'assistant', 'system')),
    parts TEXT NOT NULL,
    model_used TEXT,
    tokens_used INTEGER,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE
);

INSERT INTO messages_new (id, conversation_id, role, parts, model_used, tokens_used, created_at)
SELECT id, conversation_id, role, parts, model_used, tokens_used, created_at
FROM messages
WHERE parts IS NOT NULL;

DROP TABLE messages;
ALTER TABLE messages_new RENAME TO messages;

CREATE INDEX idx_messages_conversation ON messages(conversation_id);
CREATE INDEX idx_messages_created_at ON messages(created_at);

CREATE TRIGGER update_conversation_timestamp
AFTER INSERT ON messages
FOR EACH ROW
BEGIN
    UPDATE conversations SET updated_at = CURRENT_TIMESTAMP WHERE id = NEW.conversation_id;
END;
