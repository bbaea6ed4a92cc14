import { describe, expect, it } from 'vitest';
import { buildDstEntries } from './dstEntries';

describe('the DST rows', () => {
  it.each([
    [
      'an empty date',
      { date: '', transition_time: '2026-03-29T01:00:00Z' },
      '2026-03-29T01:00:00Z',
    ],
    ['no date', { transition_time: '2026-10-25T01:00:00Z' }, '2026-10-25T01:00:00Z'],
    ['a date', { date: '2026-03-29', transition_time: '2026-10-25T01:00:00Z' }, '2026-03-29'],
  ])('with %s are dated like the picker marks them', (_name, transition, date) => {
    const rows = buildDstEntries(
      { timezone_transitions: { 'Europe/Berlin': [transition] } },
      [],
      'Europe/Berlin',
    );
    expect(rows.map((row) => row.transition.date)).toEqual([date]);
  });
});
