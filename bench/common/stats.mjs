// Small statistics helpers shared by the page benchmarks.

/** The q-quantile (0..1) of a list of numbers, nearest rank. */
export function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return Number.NaN;
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1));
  return sorted[rank];
}

export const median = (values) => quantile(values, 0.5);

/** Rounds to a fixed number of decimals for the printed tables. */
export const fixed = (value, digits = 3) => Number(value.toFixed(digits));

/** The system's 1-minute load average and the number of CPUs, for the figures' notes. */
export async function machineLoad() {
  const os = await import('node:os');
  return { load1: fixed(os.loadavg()[0], 1), cpus: os.cpus().length };
}

/** Integer option from the environment with a default. */
export function envInt(name, fallback) {
  const value = Number.parseInt(process.env[name] ?? '', 10);
  return Number.isFinite(value) && value > 0 ? value : fallback;
}
