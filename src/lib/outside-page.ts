/**
 * Sends the web view to an address outside the interface. A browser leaves
 * the interface for it; the desktop shell keeps the interface in its window
 * and opens the address in the desktop's browser.
 */
export function openOutsidePage(url: string): void {
  window.location.assign(url)
}
