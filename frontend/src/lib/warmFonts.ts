// A font's first use (the page's family list at one size and weight) makes the engine look up
// every family of the list in turn; in the window that took about 6 ms a font, and the main
// screen's first style resolution, with six of them, about 40 ms. The gate's wait before the
// main screen is idle, so the main screen's fonts are looked up in it instead.

/** The type styles of the main screen's first frame (sidebar, chat column, message bar). */
const kMainScreenFonts = [
  'text-xs',
  'text-sm',
  'text-sm font-medium',
  'text-base',
  'text-base font-semibold',
  'text-xl font-semibold',
  'text-2xl font-semibold',
];

/** Styles a line of each font in a hidden element, removed at once: nothing is painted. */
export function warmFonts(): void {
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = 'position:absolute;visibility:hidden;width:0;height:0;overflow:hidden;pointer-events:none';
  for (const classes of kMainScreenFonts) {
    const line = document.createElement('span');
    line.className = classes;
    line.textContent = 'a';
    host.append(line);
  }
  document.body.append(host);
  // Reading a size resolves the style, and with it each font, now.
  void host.offsetHeight;
  host.remove();
}
