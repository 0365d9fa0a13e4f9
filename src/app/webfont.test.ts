import { describe, expect, it } from 'vitest'
import { enableWebFont } from './webfont'

describe('enableWebFont', () => {
  it('turns the print-only web-font sheet on for the screen once it loads', () => {
    document.head.innerHTML =
      '<link rel="stylesheet" href="https://fonts.example/inter.css" media="print" data-webfont>'
    const link = document.querySelector('link')!
    enableWebFont()
    expect(link.media).toBe('print')
    link.dispatchEvent(new Event('load'))
    expect(link.media).toBe('all')
  })

  it('leaves other style sheets alone', () => {
    document.head.innerHTML = '<link rel="stylesheet" href="/assets/index.css" media="print">'
    enableWebFont()
    document.querySelector('link')!.dispatchEvent(new Event('load'))
    expect(document.querySelector('link')!.media).toBe('print')
  })
})
