// The page's path field in place of a file dialog, for a shell without one (the loopback shell
// in a browser): what is asked for, the kinds of file the dialog takes, the path and why the
// last one was refused.
import * as Dialog from '@radix-ui/react-dialog';
import { type FormEvent, useEffect, useState } from 'react';

import { answerPathPrompt, describeFilter, type PathPromptRequest, usePathPrompt } from '@/lib/pathPrompt';

function headingOf(request: PathPromptRequest): string {
  if (request.title) return request.title;
  if (request.kind === 'save') return 'Save as';
  if (request.directory) return request.multiple ? 'Choose folders' : 'Choose a folder';
  return request.multiple ? 'Choose files' : 'Choose a file';
}

export function PathPromptDialog() {
  const request = usePathPrompt((state) => state.request);
  const error = usePathPrompt((state) => state.error);
  const busy = usePathPrompt((state) => state.busy);
  const [text, setText] = useState('');

  useEffect(() => setText(request?.defaultPath ?? ''), [request]);

  if (!request) return null;
  const several = request.multiple && request.kind === 'open';
  const paths = () =>
    several
      ? text
          .split('\n')
          .map((line) => line.trim())
          .filter(Boolean)
      : [text.trim()];
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void answerPathPrompt(paths());
  };
  const fieldClass = 'w-full rounded-md border bg-background px-3 py-2 font-mono text-sm';

  return (
    <Dialog.Root open onOpenChange={(open) => !open && void answerPathPrompt(null)}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content
          data-testid="path-prompt"
          className="fixed top-1/2 left-1/2 z-50 grid w-full max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border bg-background p-6 shadow-lg"
        >
          <Dialog.Title className="text-lg font-semibold">{headingOf(request)}</Dialog.Title>
          <Dialog.Description className="text-sm text-muted-foreground">
            {several
              ? 'This window has no file dialog: type the full paths, one a line.'
              : 'This window has no file dialog: type the full path.'}
          </Dialog.Description>
          <form onSubmit={submit} className="grid gap-3">
            {request.filters.length > 0 && (
              <p className="text-sm">
                Takes: <span data-testid="path-prompt-filters">{request.filters.map(describeFilter).join(', ')}</span>
              </p>
            )}
            <label className="grid gap-1 text-sm">
              {request.directory ? 'Folder path' : 'File path'}
              {several ? (
                <textarea
                  value={text}
                  onChange={(event) => setText(event.target.value)}
                  rows={4}
                  className={fieldClass}
                />
              ) : (
                <input
                  value={text}
                  onChange={(event) => setText(event.target.value)}
                  placeholder={request.kind === 'save' ? '/home/me/file.json' : '/home/me/model.gguf'}
                  className={fieldClass}
                  autoFocus
                />
              )}
            </label>
            {error && (
              <p role="alert" className="text-sm text-destructive">
                {error}
              </p>
            )}
            <div className="flex justify-end gap-2">
              <button
                type="button"
                onClick={() => void answerPathPrompt(null)}
                className="rounded-md border px-4 py-2 text-sm hover:bg-accent"
              >
                Cancel
              </button>
              <button
                type="submit"
                disabled={busy || paths().length === 0 || paths()[0] === ''}
                className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground hover:opacity-90 disabled:opacity-50"
              >
                {request.kind === 'save' ? 'Save' : 'Open'}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
