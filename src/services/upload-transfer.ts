import { logger } from '@/lib/logger'

export const UPLOAD_INACTIVITY_LIMIT_MS = 300_000

/** The storage transfer failed below HTTP; the cause holds the request and the event. */
export class UploadTransferError extends Error {
  constructor(xhr: XMLHttpRequest, event: ProgressEvent) {
    super('Upload failed', { cause: { xhr, event } })
    this.name = 'UploadTransferError'
  }
}

/**
 * Posts the file to the storage service with the form the backend signed.
 * Outside the request layer: no token, no extra headers. Resolves with the
 * stored file's address from the `Location` header.
 */
export function uploadFileToS3Req(
  file: File,
  signedUploadUrl: string,
  fields: Record<string, string>,
  onProgress: (percent: number) => void,
  inactivityLimitMs: number = UPLOAD_INACTIVITY_LIMIT_MS,
): Promise<string> {
  logger.log('Uploading file', file.name, 'to', signedUploadUrl)
  const form = new FormData()
  for (const [name, value] of Object.entries(fields)) form.append(name, value)
  // The storage service reads the fields first: the file part must come last.
  form.append('file', file, file.name)

  return new Promise<string>((resolve, reject) => {
    const xhr = new XMLHttpRequest()
    let timer: ReturnType<typeof setTimeout> | undefined
    let timedOut = false
    const stopTimer = () => clearTimeout(timer)

    xhr.upload.addEventListener('progress', (event) => {
      if (!event.lengthComputable) return
      onProgress(Math.round((event.loaded * 100) / event.total))
      stopTimer()
      timer = setTimeout(() => {
        timedOut = true
        xhr.abort()
        reject(new Error('Upload timed out'))
      }, inactivityLimitMs)
    })
    xhr.addEventListener('load', () => {
      stopTimer()
      // Only the location says the file was stored; the status is not consulted.
      const location = xhr.getResponseHeader('Location')
      if (location) resolve(location)
      else reject(new Error('No location header in response'))
    })
    const fail = (event: ProgressEvent) => {
      stopTimer()
      if (!timedOut) reject(new UploadTransferError(xhr, event))
    }
    xhr.addEventListener('error', fail)
    xhr.addEventListener('abort', fail)
    xhr.open('POST', signedUploadUrl)
    xhr.send(form)
  })
}
