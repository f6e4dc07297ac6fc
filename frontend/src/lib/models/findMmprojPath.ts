// Finds the vision projector stored for a model file: the projector the user paired with it on
// import first, then the catalogue's own projector (under its stored name), then the usual
// projector names, then a fuzzy match on the base.
import { ModelCatalogue, mmprojFileName, modelFileBase, modelFileName, storedMmprojFileName } from './ModelCatalogue';

export interface ModelFileAccess {
  listDownloadedModels: () => Promise<string[]>;
  getModelPath: (filename: string) => Promise<string>;
  /** The projector file stored as this model file's pair, if any. */
  pairedMmproj?: (modelFilename: string) => string | undefined;
}

// A vision word standing on its own: not touching a letter, digit or underscore.
const kVisionName = /(?<![A-Za-z0-9_])(?:vl|vision|v-flash|4v|4\.6v)(?![A-Za-z0-9_])/i;

function catalogueProjectors(modelFilename: string): string[] | undefined {
  const wanted = modelFilename.toLowerCase();
  for (const entry of Object.values(ModelCatalogue)) {
    const served = mmprojFileName(entry);
    if (served === undefined) continue;
    const model = modelFileName(entry);
    if (model.toLowerCase() !== wanted) continue;
    const stored = storedMmprojFileName(model, served);
    return stored === served ? [served] : [stored, served];
  }
  return undefined;
}

const squash = (text: string) => text.toLowerCase().replace(/[-_.]/g, '');

export async function findMmprojPath(modelFilename: string, access: ModelFileAccess): Promise<string | undefined> {
  try {
    const downloaded = await access.listDownloadedModels();
    const paired = access.pairedMmproj?.(modelFilename);
    if (paired !== undefined && downloaded.includes(paired)) {
      console.log(`[ModelDownloadService] Found paired mmproj: ${paired}`);
      return await access.getModelPath(paired);
    }
    const base = modelFileBase(modelFilename);
    const fromCatalogue = catalogueProjectors(modelFilename);
    const visionName = kVisionName.test(modelFilename) || kVisionName.test(base);
    if (fromCatalogue === undefined && !visionName) return undefined;

    const candidates = [
      ...(fromCatalogue ?? []),
      `mmproj-${base}-F16.gguf`,
      `mmproj-${base}-f16.gguf`,
      'mmproj-F16.gguf',
      'mmproj-f16.gguf',
    ];
    const exact = candidates.find((name) => downloaded.includes(name));
    if (exact !== undefined) {
      console.log(`[ModelDownloadService] Found mmproj: ${exact}`);
      return await access.getModelPath(exact);
    }
    for (const candidate of candidates) {
      const lower = candidate.toLowerCase();
      const match = downloaded.find((name) => name.toLowerCase() === lower);
      if (match !== undefined) {
        console.log(`[ModelDownloadService] Found mmproj (case-insensitive): ${match}`);
        return await access.getModelPath(match);
      }
    }
    const key = squash(base);
    const fuzzy = downloaded.find((name) => name.toLowerCase().startsWith('mmproj') && squash(name).includes(key));
    if (fuzzy !== undefined) {
      console.log(`[ModelDownloadService] Found mmproj via fuzzy match: ${fuzzy}`);
      return await access.getModelPath(fuzzy);
    }
    return undefined;
  } catch (error) {
    console.warn('Failed to check for mmproj file:', error);
    return undefined;
  }
}
