import { CloudUploadIcon } from 'lucide-react'
import { Button } from '@/components/ui/button'
import { cn } from '@/lib/utils'
import type { UploadLocation } from '@/services/analytics-service'
import { useUploadDropzone } from '@/services/file-upload-service'

export interface UploadDropzoneProps {
  location: UploadLocation
  showButton?: boolean
  showInProgressToast: boolean
  buttonText?: string
  className?: string
}

/** The dashed drop zone; pressing anywhere on it opens the file chooser. */
export function UploadDropzone({ showInProgressToast, ...props }: UploadDropzoneProps) {
  const dropzone = useUploadDropzone({ showInProgressToast, location: props.location })
  return <UploadDropzoneArea dropzone={dropzone} {...props} />
}

export interface UploadDropzoneAreaProps extends Omit<UploadDropzoneProps, 'showInProgressToast'> {
  dropzone: ReturnType<typeof useUploadDropzone>
}

/** The drop zone over a drop operation owned by the view around it, which follows its state. */
export function UploadDropzoneArea({
  dropzone: { getRootProps, getInputProps, isDragActive },
  location,
  showButton = true,
  buttonText = 'Upload file',
  className,
}: UploadDropzoneAreaProps) {
  return (
    <div
      {...getRootProps()}
      aria-label="Upload"
      data-dropzone={location}
      className={cn(
        'flex cursor-pointer flex-col items-center justify-center gap-1 rounded-xl border-2 border-dashed border-primary/30 bg-primary/[0.03] p-4 text-center transition-colors outline-none hover:bg-primary/[0.06] focus-visible:border-primary',
        isDragActive && 'bg-primary/10 underline',
        className,
      )}
    >
      <input {...getInputProps()} data-upload-input={location} />
      <CloudUploadIcon aria-hidden className="mb-1 size-7 text-primary" />
      <p className="text-sm font-bold">Upload</p>
      <p className="text-xs text-muted-foreground">Drag and drop</p>
      {showButton ? (
        <Button size="sm" className="mt-2 w-full rounded-full">
          {buttonText}
        </Button>
      ) : null}
    </div>
  )
}
