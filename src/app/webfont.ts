// The outside web-font sheet is linked as a print sheet so it cannot hold up
// the first paint; once it has loaded it applies to the screen as well.
export function enableWebFont(doc: Document = document): void {
  doc.querySelectorAll<HTMLLinkElement>('link[data-webfont]').forEach((link) => {
    const apply = () => {
      link.media = 'all'
    }
    if (link.sheet) apply()
    else link.addEventListener('load', apply, { once: true })
  })
}
