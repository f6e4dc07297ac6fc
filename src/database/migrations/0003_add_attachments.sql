-- Image attachments of a message: a JSON array of {"type", "path", "mediaType"} or NULL.
ALTER TABLE messages ADD COLUMN attachments TEXT;
