import { useEffect } from 'react'
import { audioEngine } from '@/lib/audio-engine'
import { setPlayerVolume, useAudioPrefs } from '@/stores/audio-store'
import { togglePlayback } from '@/components/audio/player-actions'

const SEEK_STEP_SEC = 5
const VOLUME_STEP = 0.1

// Input types whose keys are text editing, not buttons.
const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit'])

const EDITABLE = '[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]'

/** Typing a note or a search never steers playback. */
export function isTypingTarget(element: Element | null): boolean {
  if (!element) return false
  if (element instanceof HTMLInputElement) return !NON_TEXT_INPUTS.has(element.type)
  if (element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement) return true
  if (!(element instanceof HTMLElement)) return false
  return element.isContentEditable || element.closest(EDITABLE) !== null
}

export function handlePlayerShortcut(event: KeyboardEvent): void {
  if (event.ctrlKey || event.altKey || event.shiftKey || event.metaKey) return
  if (isTypingTarget(document.activeElement) || isTypingTarget(event.target as Element | null)) return
  // The key keeps its normal effect: nothing here prevents default.
  switch (event.key) {
    case ' ':
      togglePlayback()
      break
    case 'ArrowLeft':
      audioEngine.seek(audioEngine.getPosition() - SEEK_STEP_SEC)
      break
    case 'ArrowRight':
      audioEngine.seek(audioEngine.getPosition() + SEEK_STEP_SEC)
      break
    case 'ArrowUp':
      setPlayerVolume(useAudioPrefs.getState().volume + VOLUME_STEP)
      break
    case 'ArrowDown':
      setPlayerVolume(useAudioPrefs.getState().volume - VOLUME_STEP)
      break
  }
}

/** Space, Left, Right, Up and Down on the whole document, repeats included. */
export function usePlayerShortcuts(): void {
  useEffect(() => {
    document.addEventListener('keydown', handlePlayerShortcut)
    return () => document.removeEventListener('keydown', handlePlayerShortcut)
  }, [])
}
