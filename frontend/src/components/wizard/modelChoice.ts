// What a model card of the choice step says: its title, badges and compatibility note.
import { type ModelCatalogueEntry, checkModelCompatibility, getCatalogueEntry } from '@/lib/models/ModelCatalogue';

export function tierTitle(entry: ModelCatalogueEntry | undefined): string | undefined {
  const tier = entry?.tier;
  return tier ? tier.charAt(0).toUpperCase() + tier.slice(1) : undefined;
}

export function cardTitle(id: string): string {
  const entry = getCatalogueEntry(id);
  return tierTitle(entry) ?? entry?.name ?? id;
}

/** The yellow note of a card, or undefined when the model fits the memory. */
export function compatibilityNote(id: string, memoryGb: number): string | undefined {
  const verdict = checkModelCompatibility(id, memoryGb);
  if (!verdict.compatible) return 'May run slowly on your computer';
  return verdict.reason;
}
