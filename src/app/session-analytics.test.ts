import { afterEach, describe, expect, it } from 'vitest'
import { clarityLoaderText } from '@/app/session-analytics'

type Clarity = ((...args: unknown[]) => void) & { q?: IArguments[] }

describe('clarityLoaderText', () => {
  afterEach(() => {
    Reflect.deleteProperty(window, 'clarity')
    document.head.innerHTML = ''
  })

  it('queues calls and inserts the async tag before the first script', () => {
    document.head.innerHTML = '<script id="first"></script>'

    window.eval(clarityLoaderText('ab12cd34ef'))

    const clarity = (window as unknown as { clarity: Clarity }).clarity
    clarity('set', 'key', 'value')
    expect(clarity.q?.map((args) => [...args])).toEqual([['set', 'key', 'value']])

    const tag = document.head.firstElementChild as HTMLScriptElement
    expect(tag.src).toBe('https://www.clarity.ms/tag/ab12cd34ef')
    expect(tag.async).toBe(true)
    expect(tag.nextElementSibling?.id).toBe('first')
  })

  it('keeps a project tag from breaking out of the script text', () => {
    document.head.innerHTML = '<script></script>'
    window.eval(clarityLoaderText('x");window.pwned=("'))
    expect('pwned' in window).toBe(false)
  })
})
