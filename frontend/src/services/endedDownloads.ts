// The files whose download this page ran and saw end. Progress events come apart from the
// command's answer, so the transfer's last ones can arrive after it: they must not bring back
// an entry that the end cleared (its row would show "Downloading" for good). A module of its own,
// so that the progress listener on the first screen does not pull in the model catalogue.
const endedHere = new Set<string>();

/** Whether a progress event for `filename` is a late one of a download this page saw end. */
export function endedInThisPage(filename: string): boolean {
  return endedHere.has(filename);
}

/** The page's download of `filename` begins (true) or has ended (false). */
export function noteDownloadRunning(filename: string, running: boolean): void {
  if (running) endedHere.delete(filename);
  else endedHere.add(filename);
}
