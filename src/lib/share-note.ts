import { toast } from 'sonner'
import { logger } from '@/lib/logger'

export interface SharedText {
  title: string
  text: string
}

/**
 * Hands a title and a text to the desktop's share facility and does not wait
 * for it. Where there is none (WebKitGTK usually has none), the two go to the
 * clipboard instead, title first with a blank line between.
 */
export function shareText({ title, text }: SharedText): void {
  if (typeof navigator.share === 'function') {
    // Cancelling the share sheet is no error worth showing.
    navigator.share({ title, text }).catch((error: unknown) => logger.log('Share ended', error))
    return
  }
  const copied = navigator.clipboard?.writeText(`${title}\n\n${text}`) ?? Promise.reject(new Error('No clipboard'))
  copied.then(
    () => toast.success('Note copied to the clipboard'),
    (error: unknown) => {
      logger.error('Copying the note failed', error)
      toast.error('Could not copy the note to the clipboard')
    },
  )
}
