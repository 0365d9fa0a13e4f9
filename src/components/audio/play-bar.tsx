/** The player's row along the bottom of every signed-in page. */
export function PlayBar() {
  return <footer aria-label="Player" className="shrink-0 border-t bg-background" />
}
