import { ChevronDownIcon } from 'lucide-react'
import { Fragment, memo, useCallback, useMemo, useState } from 'react'
import { AudioBadge } from '@/components/home/audio-badge'
import { AudioListItem, ProcessingAudioListItem } from '@/components/home/audio-list-item'
import { VirtualCardGrid } from '@/components/home/virtual-card-grid'
import { ErrorComponent } from '@/components/misc/error-component'
import { Spinner } from '@/components/misc/spinner'
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu'
import { sameTag, visibleProcessingItems, type TagDTO } from '@/lib/audio-utils'
import { ApiException, ApiExceptionType } from '@/lib/exceptions'
import { filterSearchIndex, libraryTagSet, searchIndex, type TagCount } from '@/lib/library-utils'
import { useListAudioQuery, useProcessingQueueQuery } from '@/services/audio-service'

// Memoised: its inputs do not change while the user types a search.
const TagFilter = memo(function TagFilter({
  tagSet,
  filterTags,
  setFilterTags,
}: {
  tagSet: TagCount[]
  filterTags: TagDTO[]
  setFilterTags: (update: (tags: TagDTO[]) => TagDTO[]) => void
}) {
  const toggle = (tag: TagDTO) =>
    setFilterTags((current) =>
      current.some((held) => sameTag(held, tag)) ? current.filter((held) => !sameTag(held, tag)) : [...current, tag],
    )

  return (
    <DropdownMenu modal={false}>
      <DropdownMenuTrigger asChild>
        <div
          role="button"
          tabIndex={0}
          aria-label="Filter by tags"
          data-testid="tag-filter"
          className="flex h-9 max-w-[60%] min-w-0 cursor-pointer items-center gap-1.5 rounded-full border bg-background px-3 text-sm shadow-xs hover:bg-accent focus-visible:outline-2 focus-visible:outline-ring"
        >
          {filterTags.length === 0 ? (
            <span className="whitespace-nowrap">All tags</span>
          ) : (
            <>
              <span className="whitespace-nowrap text-muted-foreground">Filter:</span>
              <span className="flex min-w-0 gap-1 overflow-x-auto [scrollbar-width:none]">
                {filterTags.map((tag, index) => (
                  // A press on a badge must not open the menu; only its remove button acts.
                  <span
                    key={index}
                    className="flex"
                    onPointerDown={(event) => event.stopPropagation()}
                    onClick={(event) => event.stopPropagation()}
                    onKeyDown={(event) => event.stopPropagation()}
                  >
                    <AudioBadge
                      tag={tag}
                      onRemove={() => setFilterTags((current) => current.filter((_, i) => i !== index))}
                    />
                  </span>
                ))}
              </span>
            </>
          )}
          <ChevronDownIcon aria-hidden className="size-4 shrink-0 text-muted-foreground" />
        </div>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="max-h-80 min-w-48">
        {tagSet.length === 0 ? (
          <p className="px-2 py-1.5 text-sm text-muted-foreground">Try creating a tag</p>
        ) : (
          tagSet.map(({ tag, count }, index) => (
            <Fragment key={`${tag.label}\u0000${tag.color}`}>
              {index > 0 ? <DropdownMenuSeparator /> : null}
              <DropdownMenuItem
                data-filter-tag={tag.label}
                data-filter-color={tag.color}
                onSelect={(event) => {
                  event.preventDefault()
                  toggle(tag)
                }}
                className={filterTags.some((held) => sameTag(held, tag)) ? 'bg-accent/60' : undefined}
              >
                <AudioBadge tag={tag} />
                <span className="ml-auto pl-3 text-xs text-muted-foreground tabular-nums">{count}</span>
              </DropdownMenuItem>
            </Fragment>
          ))
        )}
      </DropdownMenuContent>
    </DropdownMenu>
  )
})

export interface AudioListSectionProps {
  search: string
  /** Held up by another read of the page, such as the notes column. */
  isLoading?: boolean
}

export function AudioListSection({ search, isLoading = false }: AudioListSectionProps) {
  const list = useListAudioQuery()
  const queue = useProcessingQueueQuery()
  const [filterTags, setFilterTags] = useState<TagDTO[]>([])

  const items = useMemo(() => list.data?.data ?? [], [list.data])
  const tagSet = useMemo(() => libraryTagSet(items), [items])
  const tags = useMemo(() => tagSet.map((entry) => entry.tag), [tagSet])
  const searchEntries = useMemo(() => searchIndex(items), [items])
  const shown = useMemo(() => filterSearchIndex(searchEntries, filterTags, search), [searchEntries, filterTags, search])
  // A failed or unanswered queue counts as empty.
  const processing = useMemo(() => visibleProcessingItems(queue.data?.processingQueue), [queue.data])
  const keyOf = useCallback(
    (index: number) =>
      index < processing.length
        ? `processing:${processing[index].id}`
        : `item:${shown[index - processing.length].audioConversionID}`,
    [processing, shown],
  )
  const renderCard = useCallback(
    (index: number) =>
      index < processing.length ? (
        <ProcessingAudioListItem entry={processing[index]} />
      ) : (
        <AudioListItem item={shown[index - processing.length]} tagSet={tags} />
      ),
    [processing, shown, tags],
  )

  let body
  if (list.data === undefined && !list.isError) body = <BigSpinner />
  else if (isLoading) body = <BigSpinner />
  else if (list.isError) {
    const timedOut = list.error instanceof ApiException && list.error.type === ApiExceptionType.TIMEOUT
    body = (
      <ErrorComponent
        header={ApiException.getErrorMessage(list.error, 'Failed to retrieve audio list.')}
        message={timedOut ? 'The request timed out.' : undefined}
        showRefreshButton
      />
    )
  } else if (items.length === 0 && processing.length === 0) {
    body = <div className="flex flex-1 items-center justify-center p-8 text-muted-foreground">No audio items found</div>
  } else {
    body = (
      <VirtualCardGrid
        count={processing.length + shown.length}
        className="-mr-4"
        keyOf={keyOf}
        renderCard={renderCard}
      />
    )
  }

  return (
    <section aria-label="Library" className="flex min-h-0 min-w-0 flex-1 basis-2/3 flex-col">
      <div className="flex items-end justify-between gap-4 pb-1">
        <div className="min-w-0">
          <p className="text-xs font-medium tracking-wide text-muted-foreground uppercase">New</p>
          <h2 className="text-xl font-semibold">Uploaded files</h2>
        </div>
        <TagFilter tagSet={tagSet} filterTags={filterTags} setFilterTags={setFilterTags} />
      </div>
      {body}
    </section>
  )
}

function BigSpinner() {
  return (
    <div className="flex flex-1 items-center justify-center p-8">
      <Spinner className="size-10 text-primary" />
    </div>
  )
}
