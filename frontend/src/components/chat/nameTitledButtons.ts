// The answer renderer's code and diagram blocks label their buttons ("Copy Code", "Download
// file") only with a tooltip title. This gives each such button its title as its accessible
// name, also in blocks drawn later (a code block waits for its highlighter).

/** Names the titled buttons under `container` now and as they appear, until the returned call. */
export function nameTitledButtons(container: HTMLElement): () => void {
  const name = () => {
    for (const button of container.querySelectorAll<HTMLButtonElement>('button[title]:not([aria-label])'))
      button.setAttribute('aria-label', button.title);
  };
  name();
  const observer = new MutationObserver(name);
  observer.observe(container, { childList: true, subtree: true });
  return () => observer.disconnect();
}
