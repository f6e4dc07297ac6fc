// The attachments waiting in one input bar, in the order added, and whether a send is reading
// them. Previews are released when an attachment is removed and when the bar goes away.
import { useCallback, useEffect, useRef, useState } from 'react';

import { type AttachedFile, releasePreviews } from '@/lib/attachments/attachedFile';

export function useFileAttachments() {
  const [attachedFiles, setAttachedFiles] = useState<AttachedFile[]>([]);
  const [isProcessingFiles, setIsProcessingFiles] = useState(false);
  const latest = useRef(attachedFiles);
  latest.current = attachedFiles;

  useEffect(() => () => releasePreviews(latest.current), []);

  const removeFile = useCallback((id: string) => {
    releasePreviews(latest.current.filter((file) => file.id === id));
    setAttachedFiles((previous) => previous.filter((file) => file.id !== id));
  }, []);

  return { attachedFiles, setAttachedFiles, isProcessingFiles, setIsProcessingFiles, removeFile };
}
