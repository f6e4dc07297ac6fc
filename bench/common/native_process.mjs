// The loopback shell's own process, seen from /proc: found by the TMPDIR its harness gave it,
// with its resident-memory figures and a reset of its peak.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';

/** The pid of the quorvanta process started with TMPDIR=tmpDir. */
export function findShellPid(tmpDir) {
  const wanted = `TMPDIR=${tmpDir}`;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, 'utf8').trim() !== 'quorvanta') continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(wanted)) return Number(entry);
    } catch {
      // gone or not ours
    }
  }
  throw new Error(`no quorvanta process with ${wanted}`);
}

/** VmRSS and VmHWM of a process in MiB. */
export function memoryMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]) / 1024;
  return { rss: field('VmRSS'), hwm: field('VmHWM') };
}

/** Sets the process's peak resident size (VmHWM) back to its current size. */
export function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

/** Resident KiB of each mapping of a process, keyed by its address range and name. */
export function residentByMapping(pid) {
  const out = new Map();
  let key = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+-[0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      key = `${head[1]} ${head[2] || '[anon]'}`;
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss && key) out.set(key, Number(rss[1]));
  }
  return out;
}

/** The mappings whose resident size grew most from `before` to `after`, largest first. */
export function residentGrowth(before, after, count = 6) {
  return [...after]
    .map(([key, kib]) => ({ mapping: key, grewKiB: kib - (before.get(key) ?? 0), kib }))
    .filter((m) => m.grewKiB > 0)
    .sort((a, b) => b.grewKiB - a.grewKiB)
    .slice(0, count);
}
