import { memo, useCallback, useLayoutEffect, useRef, useState, type ReactNode, type UIEvent } from 'react'
import { useMediaQuery } from '@/hooks/media-query-hook'
import { cn } from '@/lib/utils'

export const CARD_GAP = 16
/** Height of a card below its square cover: two title lines, the tag row, the options button. */
export const CARD_INFO_HEIGHT = 120
const PADDING_TOP = 12
const PADDING_BOTTOM = 24
// Room for the scroll bar, which the web view draws over the content.
const PADDING_RIGHT = 16
const OVERSCAN_ROWS = 1

export interface GridLayout {
  columns: number
  cardWidth: number
  rowHeight: number
}

/** As many columns as fit at the minimum card width; cards share the rest. */
export function gridLayout(width: number, minCardWidth: number): GridLayout {
  const columns = Math.max(1, Math.floor((width + CARD_GAP) / (minCardWidth + CARD_GAP)))
  const cardWidth = Math.max(0, (width - CARD_GAP * (columns - 1)) / columns)
  return { columns, cardWidth, rowHeight: cardWidth + CARD_INFO_HEIGHT }
}

/** The rows to draw for a viewport, with a margin either side for smooth scrolling. */
export function visibleRows(scrollTop: number, viewportHeight: number, rowHeight: number, rowCount: number) {
  const stride = rowHeight + CARD_GAP
  const first = Math.max(0, Math.floor((scrollTop - PADDING_TOP) / stride) - OVERSCAN_ROWS)
  const last = Math.min(rowCount - 1, Math.ceil((scrollTop + viewportHeight) / stride) + OVERSCAN_ROWS)
  return { first, last }
}

interface Viewport {
  width: number
  height: number
  scrollTop: number
}

export interface VirtualCardGridProps {
  count: number
  /** Stable key of the card at an index, so a card that moves keeps its state. */
  keyOf: (index: number) => string
  renderCard: (index: number) => ReactNode
  className?: string
}

/**
 * A scrolling grid that draws only the rows in view. A library of thousands
 * of items stays quick to show and to filter while typing.
 */
// Memoised: the section re-renders for reasons that leave the grid as it is.
export const VirtualCardGrid = memo(function VirtualCardGrid({
  count,
  keyOf,
  renderCard,
  className,
}: VirtualCardGridProps) {
  const ref = useRef<HTMLDivElement>(null)
  const small = !useMediaQuery('(min-width: 640px)')
  const wide = useMediaQuery('(min-width: 1280px)')
  const minCardWidth = small ? 136 : wide ? 168 : 152
  // Until measured, assume the window: a sensible first frame without drawing everything.
  const [viewport, setViewport] = useState<Viewport>(() => ({
    width: Math.max(0, window.innerWidth - 320),
    height: window.innerHeight,
    scrollTop: 0,
  }))

  const measure = useCallback(() => {
    const el = ref.current
    if (!el || el.clientWidth === 0) return
    const width = el.clientWidth - PADDING_RIGHT
    setViewport((old) =>
      old.width === width && old.height === el.clientHeight && old.scrollTop === el.scrollTop
        ? old
        : { width, height: el.clientHeight, scrollTop: el.scrollTop },
    )
  }, [])

  useLayoutEffect(() => {
    measure()
    const el = ref.current
    if (!el || typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(measure)
    observer.observe(el)
    return () => observer.disconnect()
  }, [measure])

  const { columns, cardWidth, rowHeight } = gridLayout(viewport.width, minCardWidth)
  const rowCount = Math.ceil(count / columns)
  const { first, last } = visibleRows(viewport.scrollTop, viewport.height, rowHeight, rowCount)
  const totalHeight =
    rowCount === 0 ? 0 : PADDING_TOP + rowCount * rowHeight + (rowCount - 1) * CARD_GAP + PADDING_BOTTOM

  const onScroll = (event: UIEvent<HTMLDivElement>) => {
    const scrollTop = event.currentTarget.scrollTop
    // Re-render only when another row comes into view.
    setViewport((old) => {
      const before = visibleRows(old.scrollTop, old.height, rowHeight, rowCount)
      const after = visibleRows(scrollTop, old.height, rowHeight, rowCount)
      return before.first === after.first && before.last === after.last ? old : { ...old, scrollTop }
    })
  }

  const cards: ReactNode[] = []
  for (let row = first; row <= last; row += 1) {
    for (let column = 0; column < columns; column += 1) {
      const index = row * columns + column
      if (index >= count) break
      cards.push(
        <div
          key={keyOf(index)}
          className="absolute flex"
          style={{
            top: PADDING_TOP + row * (rowHeight + CARD_GAP),
            left: column * (cardWidth + CARD_GAP),
            width: cardWidth,
            height: rowHeight,
          }}
        >
          {renderCard(index)}
        </div>,
      )
    }
  }

  return (
    <div className={cn('relative flex min-h-0 flex-1 flex-col', className)}>
      <div
        ref={ref}
        onScroll={onScroll}
        className="min-h-0 flex-1 overflow-y-auto"
        style={{ paddingRight: PADDING_RIGHT }}
        data-testid="library-grid"
      >
        <div className="relative" style={{ height: totalHeight }}>
          {cards}
        </div>
      </div>
      {/* The top edge fades; an overlay rather than a mask, which would make
          the web view paint the whole scrolled height. */}
      <div
        aria-hidden
        className="pointer-events-none absolute inset-x-0 top-0 h-3 bg-gradient-to-b from-background to-transparent"
      />
    </div>
  )
})
