import { CircleAlertIcon, CircleCheckIcon } from 'lucide-react'
import { Spinner } from '@/components/misc/spinner'
import { cn } from '@/lib/utils'
import type { UploadLocation } from '@/services/analytics-service'
import {
  fileTypeLabel,
  fileTypeTint,
  humanFileSize,
  uploadStatusText,
  useFileUploadStore,
  useUploadDropzone,
  type FileUploadJob,
} from '@/services/file-upload-service'

/** A page-shaped icon tinted by type, with the type written on it. */
export function FileTypeIcon({ name }: { name: string }) {
  const label = fileTypeLabel(name)
  const tint = fileTypeTint(label)
  return (
    <div className="relative h-10 w-8 shrink-0" data-file-label={label} data-file-tint={tint}>
      <svg viewBox="0 0 32 40" aria-hidden className="h-full w-full">
        <path d="M4 0h17l11 11v25a4 4 0 0 1-4 4H4a4 4 0 0 1-4-4V4a4 4 0 0 1 4-4z" fill="#f2f4f7" />
        <path d="M21 0l11 11h-7a4 4 0 0 1-4-4z" fill="#d0d5dd" />
      </svg>
      <span
        className="absolute bottom-1.5 left-0 max-w-[2.6rem] truncate rounded-sm px-1 py-px text-[8px] leading-none font-bold text-white uppercase"
        style={{ backgroundColor: tint }}
      >
        {label}
      </span>
    </div>
  )
}

function UploadRow({ job, retry }: { job: FileUploadJob; retry: (file: File) => void }) {
  const failed = job.status === 'error'
  return (
    <li
      data-upload-status={job.status}
      data-file-name={job.file.name}
      className={cn('flex items-center gap-3 rounded-lg border p-3', failed && 'border-red-200 bg-red-50')}
    >
      <FileTypeIcon name={job.file.name} />
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-bold">{job.file.name}</p>
        {failed ? (
          <p className="text-xs text-destructive">
            Upload error{' '}
            <button
              type="button"
              className="cursor-pointer font-medium underline underline-offset-2"
              onClick={() => retry(job.file)}
            >
              Try again
            </button>
          </p>
        ) : (
          <p className="text-xs text-muted-foreground">
            {humanFileSize(job.file.size)} - {uploadStatusText(job)}
          </p>
        )}
      </div>
      {job.status === 'done' ? (
        <CircleCheckIcon role="img" aria-label="Done" className="size-5 shrink-0 text-green-600" />
      ) : failed ? (
        <CircleAlertIcon role="img" aria-label="Failed" className="size-5 shrink-0 text-destructive" />
      ) : (
        <Spinner className="size-5 shrink-0 text-primary" />
      )}
    </li>
  )
}

export interface FileUploadScrollableProps {
  location: UploadLocation
  className?: string
}

/** Every upload since the interface started, oldest first. */
export function FileUploadScrollable({ location, className }: FileUploadScrollableProps) {
  const uploads = useFileUploadStore((state) => state.uploads)
  const { onDrop } = useUploadDropzone({ showInProgressToast: false, location })
  // A fresh copy, without a declared type: the failed file object stays with its row.
  const retry = (file: File) => void onDrop([new File([file], file.name)])

  if (uploads.length === 0) return null
  return (
    <ul data-testid="upload-list" className={cn('grid max-h-60 gap-2 overflow-y-auto', className)}>
      {uploads.map((job, index) => (
        <UploadRow key={index} job={job} retry={retry} />
      ))}
    </ul>
  )
}
