// The recommendation of the system check: which shortlist model suits a memory figure, and
// the GPU layers, context size and warning that go with it.
import { getCatalogueEntry, recommendModelForRam } from '@/lib/models/ModelCatalogue';
import type { Recommendation } from '@/stores/useSetupStore';

const kGigabyte = 1_000_000_000;

/** "qwen3-vl-4b-instruct" gives "4B"; keys without a size (or with one only inside a word) "7B". */
export function maxModelSizeOf(key: string): string {
  const match = /-(\d+)b(?:-|$)/i.exec(key) ?? /\b(\d+)b\b/i.exec(key);
  return match ? `${match[1]}B` : '7B';
}

/** `memoryGb` is the whole-gigabyte memory figure of the system check. */
export function buildRecommendation(memoryGb: number): Recommendation {
  const recommendedModelId = recommendModelForRam(memoryGb);
  const entry = getCatalogueEntry(recommendedModelId);
  const recommendation: Recommendation = {
    maxModelSize: maxModelSizeOf(recommendedModelId),
    recommendedModelId,
    gpuLayers: 999,
    contextSize: entry?.limit?.context ?? 4096,
  };
  const minimum = entry?.requirements?.minimumRam !== undefined ? entry.requirements.minimumRam / kGigabyte : 4;
  const advised = entry?.requirements?.recommendedRam !== undefined ? entry.requirements.recommendedRam / kGigabyte : 8;
  if (memoryGb < minimum) {
    return {
      ...recommendation,
      gpuLayers: 0,
      contextSize: 1024,
      warning: 'Limited memory detected. We recommend the Lite model for your system.',
    };
  }
  if (memoryGb < advised) {
    return {
      ...recommendation,
      gpuLayers: 35,
      contextSize: 2048,
      warning: `Your system meets minimum requirements. For best performance, ${advised}GB+ RAM is recommended.`,
    };
  }
  return recommendation;
}
