// One GGUF file picked in the shell's file dialog: the wizard's own model and the Models tab's
// "Load from File".
import { dialogOpen } from '@/lib/pageServices';

/**
 * The picked path (the first one of a list answer), or null when the dialog was cancelled or
 * failed (a failure is logged).
 */
export async function pickModelFile(): Promise<string | null> {
  try {
    const picked = await dialogOpen({ multiple: false, filters: [{ name: 'GGUF Models', extensions: ['gguf'] }] });
    if (Array.isArray(picked)) return picked[0] ?? null;
    return picked;
  } catch (error) {
    console.error('Failed to open file picker:', error);
    return null;
  }
}
