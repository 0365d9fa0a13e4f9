import { useNavigate } from '@tanstack/react-router'
import { CircleAlertIcon, EllipsisIcon, PencilLineIcon, PlusIcon, Trash2Icon } from 'lucide-react'
import { memo, useRef, useState, type MouseEvent } from 'react'
import { DeleteAudioDialog } from '@/components/dialogs/delete-audio-dialog'
import { DialogDropdown, DialogItem } from '@/components/dialogs/dialog-dropdown'
import { EditTagsDialog } from '@/components/dialogs/edit-tags-dialog'
import { RenameAudioDialog } from '@/components/dialogs/rename-audio-dialog'
import { AudioBadge } from '@/components/home/audio-badge'
import { CoverImgWithBackground } from '@/components/home/cover-img-with-background'
import { Spinner } from '@/components/misc/spinner'
import { Button } from '@/components/ui/button'
import { TooltipButton } from '@/components/ui/tooltip-button'
import { useAudioLoad } from '@/hooks/audio-load-hook'
import {
  DEFAULT_TITLE,
  flatChildren,
  isProcessingItemStatusInProgress,
  processingItemStatusString,
  type AudioItemDTO,
  type ProcessingQueueItemDTO,
  type TagDTO,
} from '@/lib/audio-utils'
import { cn } from '@/lib/utils'

export const CARD_CLASS = 'group relative flex h-full w-full min-w-0 flex-col rounded-lg border bg-card text-left'

const OPTIONS_BUTTON_CLASS = 'size-7 rounded-full text-muted-foreground hover:text-foreground'

/** Loads the item from its start and opens its read-along page. */
function useStartItem() {
  const { loadAudio } = useAudioLoad()
  const navigate = useNavigate()
  return (item: AudioItemDTO) => {
    // Always from the start, even when this item is the one loaded.
    loadAudio(item)
    const first = flatChildren(item.audioConversion.chapters)[0]
    // The page opens whether or not playback could start.
    void navigate({
      to: '/readalong/$audioId/$chapterId',
      params: { audioId: item.audioConversionID, chapterId: first?.chapter_id ?? '' },
    })
  }
}

export interface AudioListItemProps {
  item: AudioItemDTO
  tagSet: TagDTO[]
}

// Memoised: typing in the search re-renders the grid, not every card in it.
export const AudioListItem = memo(function AudioListItem({ item, tagSet }: AudioListItemProps) {
  const [menuOpen, setMenuOpen] = useState(false)
  // The menu and its tooltip are built when the pointer or focus first comes
  // near: drawing many cards while the user types must stay cheap.
  const [interactive, setInteractive] = useState(false)
  const wake = () => setInteractive(true)
  const cardRef = useRef<HTMLDivElement>(null)
  const optionsRef = useRef<HTMLButtonElement>(null)
  const start = useStartItem()
  const title = item.title ?? DEFAULT_TITLE

  const onClick = (event: MouseEvent) => {
    const target = event.target as Node
    // Clicks from the item's dialogs bubble here through the component tree
    // although they land outside the card.
    if (menuOpen || !cardRef.current?.contains(target) || optionsRef.current?.contains(target)) return
    start(item)
  }

  return (
    <div
      ref={cardRef}
      role="button"
      tabIndex={0}
      aria-label={title}
      data-audio-id={item.audioConversionID}
      onClick={onClick}
      onPointerEnter={wake}
      onFocus={wake}
      onKeyDown={(event) => {
        if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
          event.preventDefault()
          if (!menuOpen) start(item)
        }
      }}
      className={cn(
        CARD_CLASS,
        'cursor-pointer transition-shadow hover:shadow-md focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring',
      )}
    >
      <CoverImgWithBackground src={item.cover_img} className="rounded-t-[7px]" />
      <div className="flex min-h-0 flex-1 flex-col gap-2 p-2.5 pb-9">
        <h3 className="line-clamp-2 shrink-0 text-sm leading-snug font-medium break-words" title={title}>
          {title}
        </h3>
        {item.tags.length > 0 ? (
          <div className="-mx-0.5 flex shrink-0 gap-1 overflow-x-auto px-0.5 [scrollbar-width:none] [&::-webkit-scrollbar]:hidden">
            {item.tags.map((tag, index) => (
              <AudioBadge key={index} tag={tag} />
            ))}
          </div>
        ) : null}
      </div>
      <div className="absolute right-1.5 bottom-1.5">
        {interactive ? (
          <DialogDropdown
            open={menuOpen}
            setOpen={setMenuOpen}
            triggerRef={optionsRef}
            contentProps={{ align: 'end' }}
            trigger={
              <TooltipButton
                tooltipContent="Options"
                variant="ghost"
                size="icon"
                aria-label="Options"
                className={OPTIONS_BUTTON_CLASS}
              >
                <EllipsisIcon className="size-4" />
              </TooltipButton>
            }
          >
            <DialogItem
              triggerChildren={
                <>
                  <PencilLineIcon /> Rename
                </>
              }
            >
              <RenameAudioDialog item={item} />
            </DialogItem>
            <DialogItem
              contentClassName="sm:max-w-xl"
              triggerChildren={
                <>
                  <PlusIcon /> Add tags
                </>
              }
            >
              <EditTagsDialog item={item} tagSet={tagSet} />
            </DialogItem>
            <DialogItem
              variant="destructive"
              triggerChildren={
                <>
                  <Trash2Icon /> Delete
                </>
              }
            >
              <DeleteAudioDialog item={item} />
            </DialogItem>
          </DialogDropdown>
        ) : (
          <Button
            ref={optionsRef}
            variant="ghost"
            size="icon"
            aria-label="Options"
            className={OPTIONS_BUTTON_CLASS}
            onPointerDown={(event) => {
              // Only the main button (or a touch) opens the menu.
              if (event.button > 0) return
              setInteractive(true)
              setMenuOpen(true)
            }}
          >
            <EllipsisIcon className="size-4" />
          </Button>
        )}
      </div>
    </div>
  )
})

export const ProcessingAudioListItem = memo(function ProcessingAudioListItem({
  entry,
}: {
  entry: ProcessingQueueItemDTO
}) {
  const inProgress = isProcessingItemStatusInProgress(entry.status)
  const label = processingItemStatusString(entry.status)
  return (
    <div data-processing-id={entry.id} data-status={entry.status} className={cn(CARD_CLASS, 'cursor-wait')}>
      <div className="flex aspect-square w-full items-center justify-center rounded-t-[7px] bg-gradient-to-r from-cyan-400 to-blue-600 text-white">
        {inProgress ? (
          <Spinner className="size-10" />
        ) : (
          <CircleAlertIcon role="img" aria-label="Error" className="size-10" />
        )}
      </div>
      <div className="flex flex-1 flex-col gap-1 p-2.5">
        <h3 className="line-clamp-2 text-sm leading-snug font-medium break-words">{entry.title ?? 'Processing'}</h3>
        <p className="min-h-4 text-xs text-muted-foreground">{label ?? ''}</p>
      </div>
    </div>
  )
})
