import { FileUploadScrollable } from '@/components/home/file-upload-scrollable'
import { UploadDropzoneArea } from '@/components/home/upload-dropzone'
import { Button } from '@/components/ui/button'
import { ExtensionTipBox } from '@/components/web-extension/extension-tip-box'
import { RecentConversionBox } from '@/components/web-extension/recent-conversion-box'
import { SHOW_RECENT_CONVERSION } from '@/lib/env'
import { sendButtonLabel } from '@/lib/extension-utils'
import { cn } from '@/lib/utils'
import { useFileUploadStore, useUploadDropzone } from '@/services/file-upload-service'

const LOCATION = 'web_extension'

/** Sends files: a compact drop zone until there are uploads, then their list. */
export function ExtensionAddFileTab() {
  const dropzone = useUploadDropzone({ showInProgressToast: false, location: LOCATION })
  const hasUploads = useFileUploadStore((state) => state.uploads.length > 0)
  const { status } = dropzone.mutation
  const { onClick: _open, onKeyDown: _key, role: _role, tabIndex: _tab, ...dragProps } = dropzone.getRootProps()

  return (
    <div className="flex flex-col gap-4">
      {hasUploads ? (
        // The list takes drops too; pressing it must not open the chooser, as "Try again" lives in it.
        <div {...dragProps} className={cn('rounded-xl', dropzone.isDragActive && 'bg-primary/10')}>
          <input {...dropzone.getInputProps()} data-upload-input={LOCATION} />
          <FileUploadScrollable location={LOCATION} className="max-h-44" />
        </div>
      ) : (
        <UploadDropzoneArea dropzone={dropzone} location={LOCATION} showButton={false} className="py-6" />
      )}
      <Button className="w-full rounded-full" disabled={status !== 'idle'} onClick={dropzone.open}>
        {sendButtonLabel(status)}
      </Button>
      {SHOW_RECENT_CONVERSION ? <RecentConversionBox /> : null}
      <ExtensionTipBox />
    </div>
  )
}
