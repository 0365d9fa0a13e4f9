import { describe, expect, it } from 'vitest'
import { profileChanges, todayUtc } from '@/lib/profile-changes'

const stored = { first_name: 'Ada', last_name: 'Byron', dob: '1990-12-10' }

describe('profileChanges', () => {
  it.each([
    { name: 'unchanged', values: stored, from: stored, sends: undefined },
    { name: 'all empty', values: { first_name: '', last_name: '', dob: '' }, from: stored, sends: undefined },
    {
      name: 'all empty, nothing stored',
      values: { first_name: '', last_name: '', dob: '' },
      from: {},
      sends: undefined,
    },
    {
      name: 'only the date changed: the unchanged names go too',
      values: { ...stored, dob: '1991-01-01' },
      from: stored,
      sends: { first_name: 'Ada', last_name: 'Byron', dob: '1991-01-01' },
    },
    {
      name: 'a cleared field is dropped, and the smaller set is a change',
      values: { ...stored, last_name: '' },
      from: stored,
      sends: { first_name: 'Ada', dob: '1990-12-10' },
    },
    {
      name: 'a stored null is empty: filling what was there is unchanged',
      values: { first_name: 'Ada', last_name: '', dob: '' },
      from: { first_name: 'Ada', last_name: null },
      sends: undefined,
    },
    {
      name: 'a field filled for the first time',
      values: { first_name: 'Ada', last_name: '', dob: '2000-02-29' },
      from: { first_name: 'Ada' },
      sends: { first_name: 'Ada', dob: '2000-02-29' },
    },
    { name: 'case matters', values: { first_name: 'ada' }, from: { first_name: 'Ada' }, sends: { first_name: 'ada' } },
    { name: 'no profile stored', values: { first_name: 'Ada' }, from: undefined, sends: { first_name: 'Ada' } },
  ])('$name', ({ values, from, sends }) => {
    expect(profileChanges(values, from)).toEqual(sends)
  })
})

describe('todayUtc', () => {
  it.each([
    // Late evening west of Greenwich is already tomorrow in UTC.
    { at: '2024-03-01T23:30:00-05:00', today: '2024-03-02' },
    { at: '2024-03-02T00:30:00+02:00', today: '2024-03-01' },
  ])('$at is $today', ({ at, today }) => {
    expect(todayUtc(new Date(at))).toBe(today)
  })
})
