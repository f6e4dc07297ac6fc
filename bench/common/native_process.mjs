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
