// The name a model file shows in the model menu: its catalogue name when an entry downloads
// exactly this file, else the file name made readable.
export interface NamedDownload {
  name: string;
  downloadUrl: string;
}

function lastPathSegment(url: string): string {
  try {
    const path = new URL(url).pathname;
    return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1));
  } catch {
    return url.slice(url.lastIndexOf('/') + 1);
  }
}

export function modelDisplayName(fileName: string, catalogue: readonly NamedDownload[]): string {
  const entry = catalogue.find((model) => lastPathSegment(model.downloadUrl) === fileName);
  if (entry) return entry.name;
  return fileName
    .replace('.gguf', '')
    .replace(/-Q\d+_K_[a-z]+$/i, '')
    .replace(/-/g, ' ');
}
