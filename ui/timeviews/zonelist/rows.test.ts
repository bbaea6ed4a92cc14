import { describe, expect, it } from 'vitest';
import {
  type ListUser,
  type Row,
  candidates,
  chosenRows,
  hasChoices,
  memberRecords,
  memberRow,
  searchResults,
} from './rows';

const en = new Intl.Collator('en');

const ann: ListUser = { id: 1, display_name: 'Ann', timezone: 'Europe/Berlin', country: 'Germany' };
const bea: ListUser = {
  id: 2,
  display_name: 'Bea',
  timezone: 'America/New_York',
  country: 'United States',
  is_favorited: true,
};
const carl: ListUser = { id: 3, name: 'Carl Berliner', timezone: 'Asia/Tokyo', country: 'Japan' };
const dee: ListUser = { id: 4, display_name: 'Dee', timezone: '' };
const eve: ListUser = {
  id: '5',
  display_name: '',
  name: 'Eve',
  timezone: 'Europe/Berlin',
  country: 'Austria',
};
const team = [ann, bea, carl, dee, eve];

const names = (rows: readonly Row[]) => rows.map((row) => row.name);
const ids = (...values: (number | string)[]) => new Set(values);
const zones = (...values: string[]) => new Set(values);

describe('add-mode candidates and results', () => {
  it('offers every member and one zone per member zone in order of first occurrence, without "Unknown"', () => {
    const all = candidates(team);
    expect(names(all.members)).toEqual(['Ann', 'Bea', 'Carl Berliner', 'Dee', 'Eve']);
    expect(all.zones.map((row) => row.id)).toEqual([
      'Europe/Berlin',
      'America/New_York',
      'Asia/Tokyo',
    ]);
    expect(all.zones[0].users).toEqual([ann, eve]);
    expect(all.members.map((row) => row.timezone)).toEqual([
      'Europe/Berlin',
      'America/New_York',
      'Asia/Tokyo',
      'Unknown',
      'Europe/Berlin',
    ]);
  });

  it('lists favourites first, then by name (Bea before Ann)', () => {
    const results = searchResults(candidates([ann, bea]), ids(), zones(), '', en);
    expect(names(results.members)).toEqual(['Bea', 'Ann']);
  });

  it.each([
    [
      'a space finds the zone by its last segment but not its members',
      'new york',
      [],
      ['America/New_York'],
    ],
    ['an underscore finds the zone and its members', 'new_york', ['Bea'], ['America/New_York']],
    [
      'upper case with spaces around finds zone, members in it and names containing it',
      '  BERLIN  ',
      ['Ann', 'Carl Berliner', 'Eve'],
      ['Europe/Berlin'],
    ],
    ['"unknown" finds members without a zone', 'unknown', ['Dee'], []],
    ['a region segment matches the zone id', 'asia/', ['Carl Berliner'], ['Asia/Tokyo']],
    ['nothing matches', 'xyz', [], []],
    [
      'a blank query keeps everything',
      '   ',
      ['Bea', 'Ann', 'Carl Berliner', 'Dee', 'Eve'],
      ['Europe/Berlin', 'America/New_York', 'Asia/Tokyo'],
    ],
  ])('%s', (_name, query, members, zoneIds) => {
    const results = searchResults(candidates(team), ids(), zones(), query, en);
    expect(names(results.members)).toEqual(members);
    expect(results.zones.map((row) => row.id)).toEqual(zoneIds);
  });

  it('finds a zone whose last segment has underscores by its spaced name', () => {
    const porteño: ListUser = { id: 9, name: 'Luz', timezone: 'America/Argentina/Buenos_Aires' };
    const results = searchResults(candidates([porteño]), ids(), zones(), 'buenos aires', en);
    expect(results.zones.map((row) => row.id)).toEqual(['America/Argentina/Buenos_Aires']);
  });

  it('leaves out what is chosen, comparing ids strictly', () => {
    const results = searchResults(candidates(team), ids(1, 5, 3), zones('Europe/Berlin'), '', en);
    // "5" is Eve's id as text; the number 5 does not choose her.
    expect(names(results.members)).toEqual(['Bea', 'Dee', 'Eve']);
    expect(results.zones.map((row) => row.id)).toEqual(['America/New_York', 'Asia/Tokyo']);
    const nothingLeft = searchResults(
      candidates(team),
      ids(1, 2, 3, 4, '5'),
      zones('Europe/Berlin', 'America/New_York', 'Asia/Tokyo'),
      '',
      en,
    );
    expect(nothingLeft).toEqual({ members: [], zones: [] });
  });

  it('add-mode rows carry no country', () => {
    expect(candidates([ann]).members[0]).not.toHaveProperty('country');
  });
});

describe('chosen rows', () => {
  it('orders by name with equal names keeping favourites first, then list order; favourites are not brought forward otherwise', () => {
    const annB: ListUser = { id: 10, display_name: 'Ann', timezone: 'Asia/Tokyo' };
    const annFav: ListUser = {
      id: 11,
      display_name: 'Ann',
      timezone: 'Asia/Tokyo',
      is_favorited: true,
    };
    const rows = chosenRows([bea, ann, annB, annFav], ids(2, 1, 10, 11), zones(), undefined, en);
    expect(rows.members.map((row) => row.id)).toEqual([11, 1, 10, 2]);
  });

  it.each([
    ['the current user comes first although another name sorts earlier', 2, ['Bea', 'Ann', 'Eve']],
    ['the current user is recognised by the same text', '2', ['Bea', 'Ann', 'Eve']],
    ['a text id is recognised by the same number', 5, ['Eve', 'Ann', 'Bea']],
    ['without a current user the order is by name alone', null, ['Ann', 'Bea', 'Eve']],
    ['a current user who is not chosen is not listed', 3, ['Ann', 'Bea', 'Eve']],
  ])('%s', (_name, currentUserId, expected) => {
    const rows = chosenRows(team, ids(2, 1, '5'), zones(), currentUserId, en);
    expect(names(rows.members)).toEqual(expected);
  });

  it('gives chosen member rows their country and drops ids nobody has', () => {
    const rows = chosenRows(team, ids(1, 99), zones(), undefined, en);
    expect(rows.members).toHaveLength(1);
    expect(rows.members[0]).toMatchObject({ key: 'user-1', country: 'Germany', name: 'Ann' });
  });

  it('lists zones only where members live, by zone id, never "Unknown"', () => {
    const rows = chosenRows(
      team,
      ids(),
      zones('Europe/Berlin', 'Pacific/Fiji', 'Unknown', 'America/New_York'),
      undefined,
      en,
    );
    expect(rows.zones.map((row) => row.key)).toEqual([
      'timezone-America/New_York',
      'timezone-Europe/Berlin',
    ]);
    expect(rows.zones[1].users).toEqual([ann, eve]);
  });

  it.each([
    ['nothing chosen', ids(), zones(), false],
    ['only "Unknown" and empty zones', ids(), zones('Unknown', ''), false],
    ['a zone nobody lives in', ids(), zones('Pacific/Fiji'), true],
    ['a member nobody is', ids(404), zones(), true],
  ])('counts as chosen: %s', (_name, users, zoneSet, expected) => {
    expect(hasChoices(users, zoneSet)).toBe(expected);
  });
});

describe('member records', () => {
  it('drops junk entries and repeated ids, and names a member without names after the id', () => {
    const records = memberRecords([ann, null, 'x', ann, { id: 8 }] as never);
    expect(records.map((user) => user.id)).toEqual([1, 8]);
    expect(memberRow(records[1], true)).toMatchObject({
      name: 'User 8',
      timezone: 'Unknown',
      is_favorited: false,
    });
    expect(memberRecords(undefined)).toEqual([]);
  });

  it('takes the picture from avatar_url, else image_32', () => {
    expect(memberRow({ id: 1, avatar_url: '', image_32: 'small.png' }, false).avatar).toBe(
      'small.png',
    );
    expect(memberRow({ id: 1, avatar_url: 'big.png', image_32: 'small.png' }, false).avatar).toBe(
      'big.png',
    );
  });
});
