// What the import dialog reads from a repository's file names: base names, the preferred
// quantisation, the listing order and split models.
export interface HfGgufFile {
  /** The path inside the repository as the hub gives it (may contain "/"). */
  filename: string;
  sizeBytes?: number;
  /** A vision projector ("mmproj" in the name, any case). */
  isMmproj: boolean;
}

/** The last "/"-separated segment, or the whole text when that segment is empty. */
export function fileBaseName(path: string): string {
  const segment = path.slice(path.lastIndexOf('/') + 1);
  return segment === '' ? path : segment;
}

const kPreferredQuant = /q4[_-]?k[_-]?m/i;

/** Q4_K_M in any of its spellings (q4-k-m, Q4KM); not Q4_K_S or Q4_K_XL. */
export function isPreferredQuant(filename: string): boolean {
  return kPreferredQuant.test(fileBaseName(filename));
}

/** Models before projectors; then smaller first (no size counts as the largest); then by name. */
export function compareGgufFiles(a: HfGgufFile, b: HfGgufFile): number {
  if (a.isMmproj !== b.isMmproj) return a.isMmproj ? 1 : -1;
  const sizeA = a.sizeBytes ?? Number.POSITIVE_INFINITY;
  const sizeB = b.sizeBytes ?? Number.POSITIVE_INFINITY;
  if (sizeA !== sizeB) return sizeA < sizeB ? -1 : 1;
  return a.filename.localeCompare(b.filename);
}

/**
 * One model file to offer: a whole file, or a split model whose parts ("-00001-of-00003.gguf")
 * only work together. `filename` is the first part, which the server is given (it finds the
 * others beside it); `parts` lists every part in order.
 */
export interface ModelChoice extends HfGgufFile {
  parts: string[];
}

const kSplitPart = /^(.*)-(\d{5})-of-(\d{5})\.gguf$/i;

interface SplitPart {
  key: string; // the model's name and part count: the parts that belong together
  index: number;
  total: number;
}

function splitPart(filename: string): SplitPart | undefined {
  const match = kSplitPart.exec(filename);
  if (!match) return undefined;
  const [, prefix = '', index = '0', total = '0'] = match;
  return { key: `${prefix.toLowerCase()}|${total}`, index: Number(index), total: Number(total) };
}

/**
 * The model files as the dialog offers them: the parts of a split model become one choice (at
 * the place of its first part in `files`, sized as their sum when every size is known); a split
 * model with parts missing from the listing is left out, as it cannot run.
 */
export function modelChoices(files: HfGgufFile[]): ModelChoice[] {
  const groups = new Map<string, Map<number, HfGgufFile>>();
  for (const file of files) {
    const part = splitPart(file.filename);
    if (!part) continue;
    const group = groups.get(part.key) ?? new Map<number, HfGgufFile>();
    group.set(part.index, file);
    groups.set(part.key, group);
  }
  const out: ModelChoice[] = [];
  const placed = new Set<string>();
  for (const file of files) {
    const part = splitPart(file.filename);
    if (!part) {
      out.push({ ...file, parts: [file.filename] });
      continue;
    }
    const group = groups.get(part.key);
    if (!group || placed.has(part.key)) continue;
    placed.add(part.key);
    const ordered: HfGgufFile[] = [];
    for (let index = 1; index <= part.total; index += 1) {
      const member = group.get(index);
      if (member) ordered.push(member);
    }
    const [first] = ordered;
    if (first === undefined || ordered.length !== part.total) continue;
    const sizes = ordered.map((member) => member.sizeBytes);
    const known = sizes.every((size): size is number => size !== undefined);
    out.push({
      filename: first.filename,
      sizeBytes: known ? sizes.reduce<number>((sum, size) => sum + (size ?? 0), 0) : undefined,
      isMmproj: first.isMmproj,
      parts: ordered.map((member) => member.filename),
    });
  }
  return out;
}
