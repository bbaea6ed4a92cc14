// Marks the document while the window is hidden, so the style sheet can pause every
// animation, the spinners and the text caret: a hidden popover should cost nothing.
export const HIDDEN_CLASS = 'page-hidden';

/** Keeps HIDDEN_CLASS on the root element in step with the page's visibility. */
export function trackPageVisibility(doc: Document = document): () => void {
  const update = () =>
    doc.documentElement.classList.toggle(HIDDEN_CLASS, doc.visibilityState === 'hidden');
  update();
  doc.addEventListener('visibilitychange', update);
  return () => doc.removeEventListener('visibilitychange', update);
}
