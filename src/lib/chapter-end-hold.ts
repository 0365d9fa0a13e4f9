// Lets a feature loaded later (the sleep timer) take a chapter's end instead
// of the next chapter, without the start-up player code importing it.
let hold: (() => boolean) | null = null

export function setChapterEndHold(take: (() => boolean) | null): void {
  hold = take
}

/** True when something took this chapter's end, so the next chapter must not start. */
export function chapterEndHeld(): boolean {
  return hold?.() ?? false
}
