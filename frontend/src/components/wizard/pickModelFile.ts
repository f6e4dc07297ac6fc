// The own-model choice: one GGUF file picked in the shell's file dialog.
import { dialogOpen } from '@/lib/pageServices';

/** The picked path, or null when the dialog was cancelled or failed (a failure is logged). */
export async function pickModelFile(): Promise<string | null> {
  try {
    const picked = await dialogOpen({ multiple: false, filters: [{ name: 'GGUF Models', extensions: ['gguf'] }] });
    return typeof picked === 'string' ? picked : null;
  } catch (error) {
    console.error('Failed to open file picker:', error);
    return null;
  }
}
