// Pure rules of the library views: tag sets, filter and search, colour
// options, the greeting. Kept apart from the views so they are cheap to test.
import { DEFAULT_TITLE, sameTag, type AudioItemDTO, type TagDTO } from '@/lib/audio-utils'

export interface TagCount {
  tag: TagDTO
  count: number
}

/** Every distinct tag (label and colour) in order of first appearance, with its count. */
export function libraryTagSet(items: AudioItemDTO[]): TagCount[] {
  const byKey = new Map<string, TagCount>()
  for (const item of items) {
    for (const tag of item.tags) {
      // Neither part can hold a NUL, so the pair maps to one key.
      const key = `${tag.label}\u0000${tag.color}`
      const entry = byKey.get(key)
      if (entry) entry.count += 1
      else byKey.set(key, { tag, count: 1 })
    }
  }
  return [...byKey.values()]
}

export interface SearchEntry {
  item: AudioItemDTO
  /** Lower-cased title, or the default title. */
  title: string
  labels: string[]
}

/**
 * The lower-cased texts search looks at, made once per list answer so a
 * keystroke does not re-case thousands of strings.
 */
export function searchIndex(items: AudioItemDTO[]): SearchEntry[] {
  return items.map((item) => ({
    item,
    title: (item.title ?? DEFAULT_TITLE).toLowerCase(),
    labels: item.tags.map((tag) => tag.label.toLowerCase()),
  }))
}

/** Tag filter, then search; the list's own order is kept. */
export function filterSearchIndex(index: SearchEntry[], filterTags: TagDTO[], search: string): AudioItemDTO[] {
  const needle = search.toLowerCase()
  const out: AudioItemDTO[] = []
  for (const { item, title, labels } of index) {
    if (filterTags.length > 0 && !item.tags.some((tag) => filterTags.some((wanted) => sameTag(tag, wanted)))) {
      continue
    }
    if (needle === '' || title.includes(needle) || labels.some((label) => label.includes(needle))) out.push(item)
  }
  return out
}

export function filterAudioItems(items: AudioItemDTO[], filterTags: TagDTO[], search: string): AudioItemDTO[] {
  return filterSearchIndex(searchIndex(items), filterTags, search)
}

export const PRESET_TAG_COLORS = [
  '#ABB8C3',
  '#FF6900',
  '#FCB900',
  '#7BDCB5',
  '#00D084',
  '#8ED1FC',
  '#0693E3',
  '#EB144C',
  '#F78DA7',
  '#9900EF',
]

export const TAG_COLOR_OPTION_COUNT = 8

/** The library's own colours first, then the presets; eight at most, no repeats. */
export function tagColorOptions(tagSet: TagDTO[]): string[] {
  const colors = new Set<string>()
  for (const color of [...tagSet.map((tag) => tag.color), ...PRESET_TAG_COLORS]) {
    colors.add(color)
    if (colors.size === TAG_COLOR_OPTION_COUNT) break
  }
  return [...colors]
}

/** From the local hour of `now`. */
export function greetingFor(now: Date): string {
  const hour = now.getHours()
  const phrase = hour < 12 ? 'Good morning' : hour < 18 ? 'Good afternoon' : 'Good evening'
  return `${phrase}, listener!`
}
