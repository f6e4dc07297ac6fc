// The system check's figures: the machine's memory and the free space of the models' disk as
// the native side measures them, and the page's own estimates where it cannot.
import { commandBindings } from '@/lib/commandBindings';
import type { SystemResources } from '@/lib/types';
import type { HardwareInfo } from '@/stores/useSetupStore';

const kGibibyte = 1_073_741_824;
/** The free space shown when the native side cannot measure it. */
export const kFreeSpaceGb = 100;

/** The native figures, or null outside the shell or when the command fails. */
export async function readSystemResources(): Promise<SystemResources | null> {
  try {
    const result = await commandBindings.getSystemResources();
    return result.status === 'ok' ? result.data : null;
  } catch {
    return null;
  }
}

/** Whole gigabytes of the machine's memory, else the web view's estimate. */
export function measuredMemoryGb(resources: SystemResources | null, facts: NavigatorFacts): number {
  const total = resources?.total_memory_bytes;
  return total && total > 0 ? Math.max(1, Math.round(total / kGibibyte)) : memoryFigure(facts);
}

/** Whole gigabytes free where the models are stored (rounded down), else the fixed figure. */
export function measuredFreeGb(resources: SystemResources | null): number {
  const free = resources?.models_free_bytes;
  return typeof free === 'number' && free >= 0 ? Math.floor(free / kGibibyte) : kFreeSpaceGb;
}

/** What the check reads from the web view's navigator object. */
export interface NavigatorFacts {
  deviceMemory?: number;
  platform?: string;
  hardwareConcurrency?: number;
}

export function readNavigator(): NavigatorFacts {
  const nav = navigator as Navigator & { deviceMemory?: number };
  return { deviceMemory: nav.deviceMemory, platform: nav.platform, hardwareConcurrency: nav.hardwareConcurrency };
}

/** Whole gigabytes; 16 when the web view gives no figure or 0. */
export function memoryFigure(facts: NavigatorFacts): number {
  const rounded = Math.round(facts.deviceMemory ?? 0);
  return Number.isFinite(rounded) && rounded > 0 ? rounded : 16;
}

const isMac = (facts: NavigatorFacts) => (facts.platform ?? '').toLowerCase().includes('mac');

export function cpuEstimate(facts: NavigatorFacts): HardwareInfo['cpu'] {
  const mac = isMac(facts);
  const cores = facts.hardwareConcurrency || (mac ? 8 : 4);
  return {
    brand: mac ? 'Apple Silicon' : 'Intel/AMD Processor',
    cores,
    physicalCores: cores / 2,
    architecture: mac ? 'aarch64' : 'x86_64',
  };
}

export function gpuEstimate(facts: NavigatorFacts): HardwareInfo['gpu'] {
  return isMac(facts) ? { available: true, backend: 'metal', name: 'Apple GPU' } : { available: false, backend: 'cpu' };
}

export function gpuText(gpu: HardwareInfo['gpu']): string {
  return gpu.available ? `✓ Fast mode (${gpu.name ?? ''})` : 'Standard mode';
}

export function hardwareRecord(
  memoryGb: number,
  cpu: HardwareInfo['cpu'],
  gpu: HardwareInfo['gpu'],
  freeGb: number,
): HardwareInfo {
  return {
    memory: { totalBytes: memoryGb * kGibibyte, availableBytes: memoryGb * kGibibyte * 0.8 },
    cpu,
    gpu,
    storage: { freeBytes: freeGb * kGibibyte },
  };
}

/** The memory the model cards judge by: 0.8 of the figure, 16 without a record. */
export function compatibilityMemoryGb(hardware: HardwareInfo | null): number {
  return hardware ? hardware.memory.availableBytes / kGibibyte : 16;
}
