// The system check's figures: the page's own estimates from what the web view tells about
// the machine. No native command is asked.
import type { HardwareInfo } from '@/stores/useSetupStore';

const kGibibyte = 1_073_741_824;
/** The free-space figure is not measured; the check always shows this many gigabytes. */
export const kFreeSpaceGb = 100;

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
