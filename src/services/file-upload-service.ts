import { useMutation, useQueryClient } from '@tanstack/react-query'
import { useSetAtom } from 'jotai'
import { useCallback, useRef, useState, type ChangeEvent, type DragEvent, type KeyboardEvent } from 'react'
import { toast } from 'sonner'
import { create } from 'zustand'
import { ApiException } from '@/lib/exceptions'
import { logger } from '@/lib/logger'
import { convertUrlAudioReq, createPdfUploadUrlReq } from '@/services/api-service'
import { toFileInfo, trackLogUploadAudioInteraction, type UploadLocation } from '@/services/analytics-service'
import { appendConversionHistoryAtom, PROCESSING_QUEUE_KEY } from '@/services/audio-service'
import { UPLOAD_INACTIVITY_LIMIT_MS, uploadFileToS3Req } from '@/services/upload-transfer'
import { useUserToken, validTokenGuard } from '@/services/user-service'

export type FileUploadStatus = 'pending' | 'createUrl' | 'uploadToS3' | 'requestingConversion' | 'done' | 'error'

export interface FileUploadJob {
  file: File
  /** Whole percent, 0 to 100. */
  progress: number
  status: FileUploadStatus
}

export interface FileUploadStoreState {
  uploads: FileUploadJob[]
  addUpload: (job: FileUploadJob) => void
  /** Replaces the job of the same file object. */
  updateUpload: (job: FileUploadJob) => void
}

// In memory for the whole run of the interface, across sign-outs: every file
// view lists every upload made since start.
export const useFileUploadStore = create<FileUploadStoreState>()((set) => ({
  uploads: [],
  addUpload: (job) => set((state) => ({ uploads: [...state.uploads, job] })),
  updateUpload: (job) => set((state) => ({ uploads: state.uploads.map((old) => (old.file === job.file ? job : old)) })),
}))

/** Declared types and the extensions that stand for them. */
export const ACCEPTED_FILE_TYPES: Record<string, string[]> = {
  'application/pdf': ['.pdf'],
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document': ['.docx'],
  'application/msword': ['.doc'],
  'application/epub+zip': ['.epub'],
  'application/x-mobipocket-ebook': ['.mobi'],
  'text/html': ['.html', '.htm'],
  'text/plain': ['.txt'],
  'application/vnd.ms-powerpoint': ['.ppt'],
  'application/vnd.openxmlformats-officedocument.presentationml.presentation': ['.pptx'],
  'application/rtf': ['.rtf'],
}

const ACCEPTED_EXTENSIONS = Object.values(ACCEPTED_FILE_TYPES).flat()

/** The file chooser's filter: every type and extension. */
export const FILE_INPUT_ACCEPT = [...Object.keys(ACCEPTED_FILE_TYPES), ...ACCEPTED_EXTENSIONS].join(',')

export function isAcceptedFile(file: { name: string; type: string }): boolean {
  if (Object.hasOwn(ACCEPTED_FILE_TYPES, file.type)) return true
  const name = file.name.toLowerCase()
  return ACCEPTED_EXTENSIONS.some((extension) => name.endsWith(extension))
}

/** The label on a file's icon: its extension in capitals. */
export function fileTypeLabel(name: string): string {
  const dot = name.lastIndexOf('.')
  if (dot === -1) return name.toUpperCase()
  const extension = name.slice(dot + 1)
  return extension === '' ? 'FILE' : extension.toUpperCase()
}

const RED = '#D92D20'
const LABEL_TINTS: Record<string, string> = {
  PDF: RED,
  DOC: '#3b82f6',
  DOCX: '#3b82f6',
  EPUB: '#22c55e',
  MOBI: '#22c55e',
}

export function fileTypeTint(label: string): string {
  return LABEL_TINTS[label] ?? RED
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB']

/** 1536 → "1.50 KB"; exactly 1024 stays "1024.00 B". */
export function humanFileSize(bytes: number): string {
  let value = bytes
  let unit = 0
  while (value > 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024
    unit += 1
  }
  return `${value.toFixed(2)} ${SIZE_UNITS[unit]}`
}

export function uploadStatusText(job: FileUploadJob): string {
  switch (job.status) {
    case 'pending':
      return 'Pending'
    case 'createUrl':
      return 'Creating URL'
    case 'uploadToS3':
      return `${job.progress}% uploaded`
    case 'requestingConversion':
      return 'Requesting conversion'
    case 'done':
      return 'Upload Complete'
    case 'error':
      return 'Upload error'
  }
}

/** Uploads a batch, one file after another; the first failure ends the batch. */
export function useMultiFileUploadMutation(token: string | undefined) {
  const queryClient = useQueryClient()
  const appendHistory = useSetAtom(appendConversionHistoryAtom)
  return useMutation({
    // Attempted even when the web view thinks it is offline; never repeated.
    networkMode: 'always',
    retry: false,
    mutationFn: async (files: File[]) => {
      const { addUpload, updateUpload } = useFileUploadStore.getState()
      for (const file of files) addUpload({ file, progress: 0, status: 'pending' })

      for (const file of files) {
        const update = (status: FileUploadStatus, progress: number) => updateUpload({ file, status, progress })
        try {
          const validToken = validTokenGuard(token)
          update('createUrl', 0)
          const form = await createPdfUploadUrlReq(file.name, validToken)
          update('uploadToS3', 0)
          const location = await uploadFileToS3Req(
            file,
            form.signed_upload_url,
            form.fields,
            (percent) => update('uploadToS3', percent),
            UPLOAD_INACTIVITY_LIMIT_MS,
          )
          update('requestingConversion', 100)
          const conversion = await convertUrlAudioReq(location, validToken)
          appendHistory(conversion)
          update('done', 100)
        } catch (error) {
          logger.error('File upload error: ', error)
          update('error', 0)
          throw error
        }
      }

      logger.log(`Uploaded ${files.length} files`)
      await queryClient.refetchQueries({ queryKey: [PROCESSING_QUEUE_KEY] })
    },
  })
}

export interface UploadDropzoneOptions {
  showInProgressToast: boolean
  location: UploadLocation
}

/**
 * A drop area with a hidden file input. The handlers go on the area and the
 * input; `onDrop` runs a batch with toasts and is also what "Try again" calls.
 */
export function useUploadDropzone({ showInProgressToast, location }: UploadDropzoneOptions) {
  const { token } = useUserToken()
  const mutation = useMultiFileUploadMutation(token)
  const inputRef = useRef<HTMLInputElement>(null)
  const [isDragActive, setDragActive] = useState(false)
  // dragenter/dragleave fire for every child; count them to know when the drag really left.
  const dragDepth = useRef(0)

  const { mutateAsync, reset } = mutation
  const onDrop = useCallback(
    async (files: File[]) => {
      trackLogUploadAudioInteraction({ location, interaction: 'file_dropzone', files: files.map(toFileInfo) })
      const count = files.length
      const noun = count > 1 ? 'files' : 'file'
      const toastId = showInProgressToast ? toast.loading(`Uploading ${count} ${noun}`) : undefined
      try {
        await mutateAsync(files)
        toast.success(`Added ${count} ${noun} to your library`)
      } catch (error) {
        toast.error(ApiException.getErrorMessage(error, `There was an error uploading your ${noun}`))
      } finally {
        if (toastId !== undefined) toast.dismiss(toastId)
        reset()
      }
    },
    [location, showInProgressToast, mutateAsync, reset],
  )

  const acceptAndDrop = useCallback(
    (list: FileList | null) => {
      // Files of other types are left out without a word.
      void onDrop(Array.from(list ?? []).filter(isAcceptedFile))
    },
    [onDrop],
  )

  const open = useCallback(() => inputRef.current?.click(), [])

  const getRootProps = () => ({
    role: 'button' as const,
    tabIndex: 0,
    onClick: open,
    onKeyDown: (event: KeyboardEvent) => {
      if (event.target !== event.currentTarget) return
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault()
        open()
      }
    },
    onDragEnter: (event: DragEvent) => {
      event.preventDefault()
      dragDepth.current += 1
      setDragActive(true)
    },
    onDragOver: (event: DragEvent) => {
      event.preventDefault()
    },
    onDragLeave: (event: DragEvent) => {
      event.preventDefault()
      dragDepth.current = Math.max(0, dragDepth.current - 1)
      if (dragDepth.current === 0) setDragActive(false)
    },
    onDrop: (event: DragEvent) => {
      event.preventDefault()
      dragDepth.current = 0
      setDragActive(false)
      acceptAndDrop(event.dataTransfer.files)
    },
  })

  const getInputProps = () => ({
    ref: inputRef,
    type: 'file' as const,
    multiple: true,
    accept: FILE_INPUT_ACCEPT,
    tabIndex: -1,
    style: { display: 'none' },
    // The click that opens the chooser must not reach the area again.
    onClick: (event: { stopPropagation: () => void }) => event.stopPropagation(),
    onChange: (event: ChangeEvent<HTMLInputElement>) => {
      acceptAndDrop(event.target.files)
      // Choosing the same file again must fire another change.
      event.target.value = ''
    },
  })

  return { getRootProps, getInputProps, isDragActive, onDrop, open, mutation }
}
