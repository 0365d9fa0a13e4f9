import { useCallback, useEffect, useRef, useState, type RefObject } from 'react'

// Time without scroll events after which a scroll counts as finished, where
// the web view has no 'scrollend'.
const SCROLL_SETTLE_MS = 150

/** What tells a scroll of the user's own from ours. */
const USER_SCROLL_EVENTS = ['wheel', 'touchstart', 'pointerdown', 'keydown'] as const

/** Whether any part of `element` shows inside `pane`. */
function visibleIn(element: HTMLElement, pane: HTMLElement): boolean {
  const box = element.getBoundingClientRect()
  const view = pane.getBoundingClientRect()
  return box.bottom > view.top && box.top < view.bottom && box.right > view.left && box.left < view.right
}

function remPx(): number {
  return Number.parseFloat(getComputedStyle(document.documentElement).fontSize) || 16
}

/** The pane's scroll position that puts the top of `element` at its top, less 0.25 rem. */
function topOf(element: HTMLElement, pane: HTMLElement): number {
  return pane.scrollTop + element.getBoundingClientRect().top - pane.getBoundingClientRect().top - 0.25 * remPx()
}

/** Where the top of `element` sits below the top of `text`. */
function offsetIn(element: HTMLElement, text: HTMLElement): number {
  return element.getBoundingClientRect().top - text.getBoundingClientRect().top
}

/**
 * Keeps the spoken paragraph at the top of the pane while the user leaves it
 * at least partly in view; once it is scrolled wholly out of view the pane
 * stays put and `jump` is true until the paragraph is back in view or
 * `jumpToCurrent` is called.
 *
 * The first placement in a chapter is immediate, later ones glide. When the
 * text is laid out anew while the paragraph is followed (a late font, another
 * text size, a narrower window), it is put back at the top at once.
 */
export function useFollowParagraph(
  pane: RefObject<HTMLElement | null>,
  content: RefObject<HTMLElement | null>,
  current: HTMLElement | null,
) {
  const [jump, setJump] = useState(false)
  // Our own scrolling moves the paragraph through the pane; what the watcher
  // sees meanwhile is not the user's doing and is judged once it has settled.
  const autoScrolling = useRef(false)
  const layoutChanged = useRef(false)
  const placed = useRef(false)
  // The followed paragraph and where it sat in the text when last placed.
  const anchor = useRef<{ element: HTMLElement; at: number } | null>(null)
  const currentRef = useRef(current)
  const jumpRef = useRef(jump)
  currentRef.current = current
  jumpRef.current = jump

  // Visibility watcher on the current paragraph.
  useEffect(() => {
    const root = pane.current
    if (!current || !root || typeof IntersectionObserver === 'undefined') return
    const observer = new IntersectionObserver(
      (entries) => {
        if (autoScrolling.current) return
        const entry = entries[entries.length - 1]
        setJump(!(entry.isIntersecting && entry.intersectionRatio > 0))
      },
      { root, threshold: [0, 1e-4] },
    )
    observer.observe(current)
    return () => observer.disconnect()
  }, [pane, current])

  useEffect(() => {
    const root = pane.current
    if (!root || !current || jump) return
    const top = topOf(current, root)
    if (content.current) anchor.current = { element: current, at: offsetIn(current, content.current) }
    const behavior: ScrollBehavior = placed.current ? 'smooth' : 'instant'
    placed.current = true
    if (Math.abs(top - root.scrollTop) < 1) return

    autoScrolling.current = true
    layoutChanged.current = false
    let userMoved = false
    let timer = 0
    const settle = () => {
      window.clearTimeout(timer)
      timer = window.setTimeout(done, SCROLL_SETTLE_MS)
    }
    const byUser = () => {
      userMoved = true
    }
    const stopWatching = () => {
      window.clearTimeout(timer)
      root.removeEventListener('scroll', settle)
      root.removeEventListener('scrollend', done)
      for (const name of USER_SCROLL_EVENTS) root.removeEventListener(name, byUser)
      autoScrolling.current = false
    }
    function done() {
      stopWatching()
      const spoken = currentRef.current
      if (!spoken) return
      // The text moved under the scroll (a late font, say): finish the job.
      if (layoutChanged.current && !userMoved) root!.scrollTo?.({ top: topOf(spoken, root!), behavior: 'instant' })
      setJump(!visibleIn(spoken, root!))
    }
    root.addEventListener('scroll', settle, { passive: true })
    root.addEventListener('scrollend', done)
    for (const name of USER_SCROLL_EVENTS) root.addEventListener(name, byUser, { passive: true })
    settle()
    root.scrollTo?.({ top, behavior })
    return stopWatching
  }, [pane, content, current, jump])

  // The text laid out anew: keep the followed paragraph where it was put.
  // Text added below it (the rest of a chapter being drawn) moves nothing.
  useEffect(() => {
    const root = pane.current
    const text = content.current
    if (!root || !text || typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(() => {
      const spoken = currentRef.current
      if (!spoken || jumpRef.current || !placed.current) return
      const last = anchor.current
      const at = offsetIn(spoken, text)
      anchor.current = { element: spoken, at }
      if (last?.element === spoken && Math.abs(at - last.at) < 1) return
      if (autoScrolling.current) layoutChanged.current = true
      else root.scrollTo?.({ top: topOf(spoken, root), behavior: 'instant' })
    })
    observer.observe(text)
    return () => observer.disconnect()
  }, [pane, content])

  const jumpToCurrent = useCallback(() => setJump(false), [])
  return { jump, jumpToCurrent }
}
