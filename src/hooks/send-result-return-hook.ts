import { useEffect } from 'react'
import { SEND_RESULT_SHOWN_MS, type SendStatus } from '@/lib/extension-utils'

/** Puts a send button back to idle a while after its request ended either way. */
export function useSendResultReturn(status: SendStatus, reset: () => void): void {
  useEffect(() => {
    if (status !== 'success' && status !== 'error') return
    const timer = setTimeout(reset, SEND_RESULT_SHOWN_MS)
    return () => clearTimeout(timer)
  }, [status, reset])
}
