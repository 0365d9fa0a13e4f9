import { describe, expect, it } from 'vitest'
import type { AudioConversionDTO, AudioItemDTO } from '@/lib/audio-utils'
import {
  historyEntryLabel,
  isJustConverted,
  isRecentConversionHidden,
  latestConversion,
  recentConversionTitle,
  showsCoverSpinner,
  type RecentConversionParts,
} from '@/lib/extension-utils'

const NOW = 10_000_000_000

function conversion(id: string, ageMs: number, original = `https://example.com/${id}`): AudioConversionDTO {
  return { id, updated_at_ms: NOW - ageMs, conversionURLOriginal: original } as AudioConversionDTO
}

function item(title: string | null, cover = ''): AudioItemDTO {
  return { title, cover_img: cover, audioConversionID: 'c1' } as AudioItemDTO
}

describe('history entry label', () => {
  it.each([
    ['file name kept encoded, query dropped', 'https://files.example.com/docs/My%20Report.pdf?x=1', 'My%20Report.pdf'],
    [
      'page address without a dot in its last segment',
      'https://example.com/blog/post-1',
      'https://example.com/blog/post-1',
    ],
    ['dot only in the host', 'https://www.example.com/', 'https://www.example.com/'],
    ['dot in an earlier segment only', 'https://example.com/v1.2/page', 'https://example.com/v1.2/page'],
    ['unparsable text', 'not a url.pdf', 'not a url.pdf'],
    ['empty', '', ''],
    ['absent', undefined, ''],
  ])('%s', (_case, original, label) => {
    expect(historyEntryLabel(original)).toBe(label)
  })
})

describe('latest conversion', () => {
  it('is the newest entry of the last hour, whatever the stored order', () => {
    const history = [
      conversion('old', 3_600_001),
      conversion('b', 50_000),
      conversion('a', 10_000),
      conversion('c', 90_000),
    ]
    expect(latestConversion(history, NOW)?.id).toBe('a')
  })

  it('is none when every entry is over an hour old', () => {
    expect(latestConversion([conversion('old', 3_600_001)], NOW)).toBeUndefined()
    expect(latestConversion([conversion('edge', 3_600_000)], NOW)?.id).toBe('edge')
  })

  it.each([
    [0, true],
    [120_000, true],
    [120_001, false],
  ])('a conversion %i ms old is just converted: %s', (age, fresh) => {
    expect(isJustConverted(NOW - age, NOW)).toBe(fresh)
  })
})

describe('recent conversion box rules', () => {
  const latest = conversion('c1', 1000, 'https://example.com/a')
  const base: RecentConversionParts = { playing: null, latest, queueEntry: undefined, libraryItem: undefined }

  it.each<[string, Partial<RecentConversionParts>, boolean]>([
    ['nothing playing and no latest conversion', { latest: undefined }, true],
    ['a latest conversion', {}, false],
    ['only a current item in the player', { latest: undefined, playing: item('Played') }, false],
    ['its conversion failed', { queueEntry: { id: 'c1', status: 'Error' } }, true],
    ['out of credit is still shown', { queueEntry: { id: 'c1', status: 'Error_Not_Enough_Credit' } }, false],
  ])('hidden when %s: %s', (_case, change, hidden) => {
    expect(isRecentConversionHidden({ ...base, ...change })).toBe(hidden)
  })

  it.each<[string, Partial<RecentConversionParts>, string]>([
    ['the player item comes first', { playing: item('Playing'), libraryItem: item('Library') }, 'Playing'],
    [
      'then the library item',
      { libraryItem: item('Library'), queueEntry: { id: 'c1', status: 'complete', title: 'Q' } },
      'Library',
    ],
    [
      'an empty item title falls to the queue title',
      { libraryItem: item(''), queueEntry: { id: 'c1', status: 'incomplete', title: 'Queued' } },
      'Queued',
    ],
    ['then the submitted address', { libraryItem: item(null) }, 'https://example.com/a'],
  ])('title: %s', (_case, change, title) => {
    expect(recentConversionTitle({ ...base, ...change })).toBe(title)
  })

  it.each([
    [item('x'), true, true],
    [item('x', 'https://img/c.png'), true, false],
    [undefined, true, true],
    [item('x'), false, false],
  ])('spinner instead of the cover (%#)', (shown, inProgress, spinner) => {
    expect(showsCoverSpinner(shown, inProgress)).toBe(spinner)
  })
})
