import { describe, expect, it } from 'vitest'
import { filterAudioItems, greetingFor, libraryTagSet, tagColorOptions } from '@/lib/library-utils'
import { makeItem, tag } from '@/test/audio-fixtures'

const red = tag('to-read-later', '#EB144C')
const blueToRead = tag('to-read-later', '#0693E3')
const work = tag('Work', '#FF6900')

const library = [
  makeItem('paper', { title: 'Attention Papers', tags: [red, work] }),
  makeItem('untitled', { title: null, tags: [blueToRead] }),
  makeItem('empty', { title: '', tags: [work] }),
  makeItem('essay', { title: 'An essay on shores', tags: [red, red] }),
]
const ids = (items: { audioConversionID: string }[]) => items.map((item) => item.audioConversionID)

describe('library tag set', () => {
  it('lists each label-and-colour pair once, in order of first appearance, counting every entry', () => {
    expect(libraryTagSet(library)).toEqual([
      { tag: red, count: 3 },
      { tag: work, count: 2 },
      { tag: blueToRead, count: 1 },
    ])
    expect(libraryTagSet([])).toEqual([])
  })
})

describe('filter and search', () => {
  it.each([
    ['no filter and no search keep everything in order', [], '', ['paper', 'untitled', 'empty', 'essay']],
    ['a hyphenated label filters under its full label and colour', [red], '', ['paper', 'essay']],
    ['same label in another colour is another tag', [blueToRead], '', ['untitled']],
    ['two filter tags pass items with either', [blueToRead, work], '', ['paper', 'untitled', 'empty']],
    ['the default title is found in any case', [], 'UNTITLED', ['untitled']],
    ['search is case-insensitive on titles', [], 'paPER', ['paper']],
    ['a tag label alone finds the item', [], 'read-later', ['paper', 'untitled', 'essay']],
    ['an empty title is found only by its tags', [], 'work', ['paper', 'empty']],
    ['filter and search together', [red], 'essay', ['essay']],
    ['nothing passes', [work], 'zzz', []],
  ])('%s', (_name, filterTags, search, expected) => {
    expect(ids(filterAudioItems(library, filterTags, search))).toEqual(expected)
  })
})

describe('colour options of the new-tag form', () => {
  it.each([
    [
      'no tags: the first eight presets',
      [],
      ['#ABB8C3', '#FF6900', '#FCB900', '#7BDCB5', '#00D084', '#8ED1FC', '#0693E3', '#EB144C'],
    ],
    [
      'library colours first, repeats dropped',
      [tag('a', '#123456'), tag('b', '#FF6900'), tag('c', '#123456')],
      ['#123456', '#FF6900', '#ABB8C3', '#FCB900', '#7BDCB5', '#00D084', '#8ED1FC', '#0693E3'],
    ],
    [
      'eight library colours leave no preset',
      ['#000001', '#000002', '#000003', '#000004', '#000005', '#000006', '#000007', '#000008', '#000009'].map((c) =>
        tag(c, c),
      ),
      ['#000001', '#000002', '#000003', '#000004', '#000005', '#000006', '#000007', '#000008'],
    ],
  ])('%s', (_name, tags, expected) => {
    expect(tagColorOptions(tags)).toEqual(expected)
  })
})

describe('greeting', () => {
  it.each([
    ['00:00', 0, 0, 'Good morning, listener!'],
    ['11:59', 11, 59, 'Good morning, listener!'],
    ['12:00', 12, 0, 'Good afternoon, listener!'],
    ['17:59', 17, 59, 'Good afternoon, listener!'],
    ['18:00', 18, 0, 'Good evening, listener!'],
    ['23:59', 23, 59, 'Good evening, listener!'],
  ])('at %s', (_time, hour, minute, text) => {
    expect(greetingFor(new Date(2024, 4, 1, hour, minute))).toBe(text)
  })
})
