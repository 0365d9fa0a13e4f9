import { Toaster as Sonner } from 'sonner'

/** The app's toast area: bottom right, at most three at a time, 4 s each by default. */
export function Toaster() {
  return (
    <Sonner
      theme="light"
      position="bottom-right"
      offset="100px"
      closeButton
      visibleToasts={3}
      duration={4000}
      className="toaster group"
    />
  )
}
