// Release notes as GitHub-flavoured Markdown. Raw HTML in the notes stays text; a link opens
// through the shell's opener and never navigates the page.
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';

import { guardLinkClick } from '@/lib/linkClicks';

const kRemarkPlugins = [remarkGfm];

export default function UpdateNotes({ notes }: { notes: string }) {
  return (
    <div
      data-testid="update-notes"
      onClickCapture={guardLinkClick}
      onAuxClickCapture={guardLinkClick}
      className="mt-3 max-h-20 overflow-y-auto rounded-md bg-muted p-2 text-xs text-muted-foreground [&_a]:underline [&_ol]:list-decimal [&_ol]:pl-4 [&_table]:border-collapse [&_td]:border [&_td]:px-1 [&_th]:border [&_th]:px-1 [&_ul]:list-disc [&_ul]:pl-4"
    >
      <ReactMarkdown remarkPlugins={kRemarkPlugins}>{notes}</ReactMarkdown>
    </div>
  );
}
