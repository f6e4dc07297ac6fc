// While a modal menu or dialog is open, its library hides the page behind it from assistive
// technology with aria-hidden, marking each hidden node with `data-aria-hidden`. Those nodes
// stay focusable, so this makes the same nodes inert for as long as they are marked: nothing
// behind a modal layer takes focus, a click or a screen reader's visit.

const kHiddenMarker = 'data-aria-hidden';

/** Follows the marker under `root` until the returned function is called. */
export function inertBehindModals(root: HTMLElement = document.body): () => void {
  // Only the nodes made inert here are released: one inert for its own reasons stays so.
  const madeInert = new WeakSet<Element>();
  const follow = (node: Element) => {
    if (node.hasAttribute(kHiddenMarker)) {
      if (node.hasAttribute('inert')) return;
      node.setAttribute('inert', '');
      madeInert.add(node);
    } else if (madeInert.has(node)) {
      node.removeAttribute('inert');
      madeInert.delete(node);
    }
  };
  const observer = new MutationObserver((records) => {
    for (const record of records) if (record.target instanceof Element) follow(record.target);
  });
  observer.observe(root, { subtree: true, attributes: true, attributeFilter: [kHiddenMarker] });
  root.querySelectorAll(`[${kHiddenMarker}]`).forEach(follow);
  return () => observer.disconnect();
}
