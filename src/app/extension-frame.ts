/** The popup's fixed size: the browser sizes its popup window to the document. */
export const EXTENSION_POPUP_SIZE = { width: 375, height: 600 } as const

export function fixExtensionFrame(elements: HTMLElement[]): void {
  const { width, height } = EXTENSION_POPUP_SIZE
  for (const element of elements) {
    Object.assign(element.style, {
      width: `${width}px`,
      height: `${height}px`,
      minWidth: `${width}px`,
      minHeight: `${height}px`,
    })
  }
}
