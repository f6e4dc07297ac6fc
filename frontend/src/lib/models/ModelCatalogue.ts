// The page's read-only table of one-click models and the small helpers around it.
import { catalogueEntries } from './catalogueEntries';

export type ModelTier = 'lite' | 'standard' | 'advanced' | 'ultra';

export interface ModelCatalogueEntry {
  id: string;
  name: string;
  tagline: string;
  features: string[];
  family: string;
  downloadUrl: string;
  /** Present exactly on the vision models. */
  mmprojUrl?: string;
  attachment: boolean;
  reasoning: boolean;
  tool_call: boolean;
  structured_output: boolean;
  temperature: boolean;
  knowledge: string;
  release_date: string;
  last_updated: string;
  modalities: { input: string[]; output: string[] };
  open_weights: boolean;
  limit: { context: number; output: number };
  description: string;
  /** Bytes in decimal units: download size of the model file, least and advised memory. */
  requirements: { filesize: number; minimumRam: number; recommendedRam: number };
  tier: ModelTier;
  speedRating: number;
  qualityRating: number;
}

/** Catalogue id → entry; iteration follows the table order, which callers rely on. */
export const ModelCatalogue: Readonly<Record<string, ModelCatalogueEntry>> = catalogueEntries;

/** The first-run wizard's models, smallest requirement first. */
export const setupShortlist: readonly string[] = ['google/gemma-3', 'qwen/qwen3-vl-4b-instruct', 'zai/glm-4.6v-flash'];

export function getCatalogueEntry(id: string): ModelCatalogueEntry | undefined {
  return Object.prototype.hasOwnProperty.call(ModelCatalogue, id) ? ModelCatalogue[id] : undefined;
}

/** The last "/"-separated segment of a URL's path, query excluded ("" when it ends in "/"). */
export function urlFileName(url: string): string {
  const path = new URL(url).pathname;
  return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1));
}

export function modelFileName(entry: ModelCatalogueEntry): string {
  return urlFileName(entry.downloadUrl);
}

/** The projector's name as the hub serves it, or undefined for a text-only model. */
export function mmprojFileName(entry: ModelCatalogueEntry): string | undefined {
  return entry.mmprojUrl === undefined ? undefined : urlFileName(entry.mmprojUrl);
}

/**
 * A model file name without ".gguf" and its quantisation suffix ("-Q4_K_M", "-Q8"): the
 * stem shared by the model and its projector.
 */
export function modelFileBase(modelFilename: string): string {
  return modelFilename
    .replace('.gguf', '')
    .replace(/-Q\d+_K_[MSL]+$/, '')
    .replace(/-Q\d+$/, '');
}

const kGenericProjector = /^mmproj-f16\.gguf$/i;

/**
 * The name a projector is stored under. Several repositories call theirs plainly
 * "mmproj-F16.gguf"; those are stored as "mmproj-<model base>-F16.gguf" so that each
 * vision model keeps its own projector in the one models directory.
 */
export function storedMmprojFileName(modelFilename: string, projectorFilename: string): string {
  return kGenericProjector.test(projectorFilename)
    ? `mmproj-${modelFileBase(modelFilename)}-F16.gguf`
    : projectorFilename;
}

export function bytesToGB(bytes: number): number {
  return bytes / 1_000_000_000;
}

// toFixed rounds the binary value, which can fall below a half; round half upward instead.
function roundHalfUp(value: number, decimals: number): string {
  const scale = 10 ** decimals;
  return (Math.floor(value * scale + 0.5 + 1e-9) / scale).toFixed(decimals);
}

export function formatFileSize(bytes: number): string {
  const gib = bytes / 1_073_741_824;
  if (gib >= 1) return `${roundHalfUp(gib, 1)} GB`;
  return `${roundHalfUp(bytes / 1_048_576, 0)} MB`;
}

export function recommendModelForRam(ramGB: number): string {
  const fitting = setupShortlist.filter((id) => {
    const minimum = getCatalogueEntry(id)?.requirements?.minimumRam;
    return minimum !== undefined && bytesToGB(minimum) <= ramGB;
  });
  return fitting.length === 0 ? setupShortlist[0]! : fitting[fitting.length - 1]!;
}

export interface CompatibilityVerdict {
  compatible: boolean;
  reason?: string;
}

export function checkModelCompatibility(id: string, ramGB: number): CompatibilityVerdict {
  const requirements = getCatalogueEntry(id)?.requirements;
  if (!requirements) return { compatible: false, reason: 'Model metadata not found' };
  const min = bytesToGB(requirements.minimumRam);
  const rec = bytesToGB(requirements.recommendedRam);
  if (ramGB >= rec) return { compatible: true };
  if (ramGB >= min) return { compatible: true, reason: `Works but may be slower (${rec}GB+ recommended)` };
  return { compatible: false, reason: `Requires at least ${min}GB RAM` };
}
