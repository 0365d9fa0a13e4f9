import { FileTextIcon } from 'lucide-react'
import { FileUploadScrollable } from '@/components/home/file-upload-scrollable'
import { UploadDropzone } from '@/components/home/upload-dropzone'
import { DialogTitle } from '@/components/ui/dialog'
import { useMediaQuery } from '@/hooks/media-query-hook'
import { useFileUploadStore } from '@/services/file-upload-service'

export function UploadFileDialog() {
  const short = useMediaQuery('(max-height: 700px)')
  const anyDone = useFileUploadStore((state) => state.uploads.some((job) => job.status === 'done'))
  return (
    <div className="grid min-w-0 gap-4">
      <div className="flex flex-col items-start gap-2">
        <span className="flex size-10 items-center justify-center rounded-full bg-primary/10 text-primary">
          <FileTextIcon aria-hidden className="size-5" />
        </span>
        <DialogTitle>Upload a file</DialogTitle>
        {short ? null : <p className="text-sm text-muted-foreground">Select a file from your computer or drag here</p>}
      </div>
      <UploadDropzone
        location="upload_file_dialog"
        showInProgressToast={false}
        buttonText="or select file"
        className="py-6"
      />
      <FileUploadScrollable location="upload_file_dialog" />
      {anyDone ? (
        <p className="text-sm text-muted-foreground">
          After uploading, it takes minutes to convert to audio.
          <br />
          Check the status in the Files page.
        </p>
      ) : null}
    </div>
  )
}
