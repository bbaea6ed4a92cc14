import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetClock, setDeviceLocale } from '../../clock';
import { type Props, cardOf, monday15, renderList, rowKeys, rowOf } from './listFixture';
import type { ListUser } from './rows';

beforeEach(() => setDeviceLocale('en-US'));
afterEach(() => resetClock());

describe('screens', () => {
  it.each([
    ['nothing is chosen', new Set(), new Set()],
    ['only the "Unknown" zone is chosen', new Set(), new Set(['Unknown', ''])],
  ])('shows the placeholder when %s', (_name, selectedUsers, selectedTimezones) => {
    renderList({
      selectedUsers: selectedUsers as Set<number>,
      selectedTimezones: selectedTimezones as Set<string>,
    });
    expect(
      screen.getByRole('heading', { name: 'No users or timezones selected' }),
    ).toBeInTheDocument();
    expect(
      screen.getByText('Click the "Add" button below to search and add users or timezones'),
    ).toBeInTheDocument();
    expect(document.querySelector('.tab-card-list')).toBeNull();
  });

  it('shows an empty list, not the placeholder, when the choices name nobody and no zone anyone lives in', () => {
    renderList({ selectedUsers: new Set([99]), selectedTimezones: new Set(['Pacific/Fiji']) });
    expect(document.querySelector('.tab-card-list')).toBeEmptyDOMElement();
    expect(screen.queryByText('No users or timezones selected')).toBeNull();
  });

  it('lists member rows before zone rows', () => {
    renderList({
      selectedUsers: new Set([2, 1]),
      selectedTimezones: new Set(['Asia/Tokyo', 'Europe/Berlin']),
    });
    expect(rowKeys()).toEqual([
      'user-1',
      'user-2',
      'timezone-Asia/Tokyo',
      'timezone-Europe/Berlin',
    ]);
  });

  it('orders names by the device locale', () => {
    const zoe: ListUser = { id: 10, display_name: 'Zoe', timezone: 'Europe/Stockholm' };
    const orjan: ListUser = { id: 11, display_name: 'Örjan', timezone: 'Europe/Stockholm' };
    const props = { users: [zoe, orjan], selectedUsers: new Set([10, 11]) };
    setDeviceLocale('sv');
    const { unmount } = renderList(props);
    expect(rowKeys()).toEqual(['user-10', 'user-11']);
    unmount();
    setDeviceLocale('de');
    renderList(props);
    expect(rowKeys()).toEqual(['user-11', 'user-10']);
  });
});

describe('row content', () => {
  it('shows a member with time, zone line and relative line, and a zone row with its label', () => {
    renderList({ selectedUsers: new Set([1]), selectedTimezones: new Set(['Asia/Tokyo']) });
    const member = rowOf('user-1');
    expect(within(member).getByText('Ann')).toHaveClass('tab-card-name');
    expect(member.querySelector('.timezone-meta')).toHaveTextContent('Europe/Berlin');
    expect(member.querySelector('.timezone-item-time')).toHaveTextContent('4:00 PM');
    expect(member.querySelector('.timezone-item-relative')).toHaveTextContent('+1 hour');
    expect(member.querySelector('.avatar-fallback, .avatar-image')).not.toBeNull();
    const zone = rowOf('timezone-Asia/Tokyo');
    expect(zone.querySelector('.tab-card-name')).toHaveTextContent('Asia/Tokyo');
    expect(zone.querySelector('.timezone-item-relative')).toHaveTextContent('Tuesday +9 hours');
    expect(zone.querySelector('.tab-card-avatar')).toBeNull();
  });

  it('shows a member without a zone with a dash only, in both views', () => {
    const dstData = { Unknown: [{ date: '2026-01-12', hourChange: 1 }] };
    const { rerender } = renderList({ selectedUsers: new Set([4]), dstData });
    const row = rowOf('user-4');
    expect(row.querySelector('.timezone-item-time')).toHaveTextContent(/^—$/);
    for (const absent of ['.timezone-meta', '.timezone-item-relative', '.timezone-tags'])
      expect(row.querySelector(absent)).toBeNull();
    rerender({ viewMode: 'chart' });
    expect(rowOf('user-4').querySelector('.timezone-item-chart')).toBeEmptyDOMElement();
    expect(rowOf('user-4').querySelector('.timezone-inline')).toBeNull();
    expect(rowOf('user-4').querySelector('.timezone-meta-chart')).toBeNull();
  });

  it('shows DST before holiday tags', () => {
    const dstData = {
      timezone_transitions: { 'Europe/Berlin': [{ date: '2026-01-12', hourChange: -1 }] },
    };
    const holidaysData = {
      holidays: [{ date: '2026-01-12', name: 'Test Day', country: 'Germany' }],
    };
    renderList({ selectedUsers: new Set([1]), dstData, holidaysData });
    const tags = [...rowOf('user-1').querySelectorAll('.timezone-tag')];
    expect(tags.map((tag) => [tag.className, tag.textContent])).toEqual([
      ['timezone-tag timezone-tag-dst', 'DST -1'],
      ['timezone-tag timezone-tag-holiday', 'Germany: Test Day'],
    ]);
  });

  it('warns about a bad zone text once, not again on later ticks', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const odd: ListUser = { id: 8, display_name: 'Oz', timezone: '+05:30' };
    const { rerender } = renderList({ users: [odd], selectedUsers: new Set([8]) });
    for (let tick = 1; tick <= 3; tick++) rerender({ effectiveDateTime: monday15 + tick * 10_000 });
    expect(warn.mock.calls).toEqual([['Invalid timezone: +05:30']]);
    expect(rowOf('user-8')).toHaveTextContent('—');
  });

  it('warns about an unresolvable zone once per render and shows it raw', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const lost: ListUser = { id: 7, display_name: 'Lou', timezone: 'Mars/Base_One' };
    renderList({
      users: [lost],
      selectedUsers: new Set([7]),
      selectedTimezones: new Set(['Mars/Base_One']),
      viewMode: 'chart',
    });
    expect(warn.mock.calls).toEqual([['Invalid timezone: Mars/Base_One']]);
    expect(rowOf('user-7').querySelector('.timezone-inline')).toHaveTextContent('Mars/Base_One');
    expect(rowOf('timezone-Mars/Base_One').querySelector('.timezone-time-chart')).toHaveTextContent(
      '—',
    );
    expect(
      rowOf('timezone-Mars/Base_One').querySelector('.timezone-item-chart'),
    ).toBeEmptyDOMElement();
  });

  it('lays rows out as charts in chart view, with weekday and time in the header and no avatar', () => {
    renderList({ selectedUsers: new Set([5]), viewMode: 'chart' });
    const row = rowOf('user-5');
    expect(row).toHaveClass('timezone-item-wrapper', 'swipeable', 'timezone-item-wrapper-chart');
    expect(cardOf('user-5')).toHaveClass('tab-card-item-chart');
    expect(row.querySelector('.tab-card-name-chart')).toHaveTextContent('KenAsia/Tokyo');
    expect(row.querySelector('.timezone-meta-chart')).toHaveTextContent('Tuesday');
    expect(row.querySelector('.timezone-time-chart')).toHaveTextContent('12:00 AM');
    expect(row.querySelector('.timezone-item-chart .working-hours-chart')).not.toBeNull();
    // The viewer's Monday 15:00: Tokyo's 09:00–17:00 is the viewer's 00:00–08:00.
    expect(row.querySelector<HTMLElement>('.working-hours-hour-block')!.style.width).toBe(
      `${(8 / 24) * 100}%`,
    );
    expect(row.querySelector<HTMLElement>('.working-hours-current-time')!.style.left).toBe(
      `${(15 / 24) * 100}%`,
    );
    for (const absent of ['.tab-card-avatar', '.timezone-item-relative'])
      expect(row.querySelector(absent)).toBeNull();
  });
});

describe('add mode', () => {
  async function openSearch(overrides: Props = {}) {
    const list = renderList(overrides);
    act(() => list.search.open());
    return list;
  }

  it('opens with the field focused and lists what is not chosen, favourites first', async () => {
    await openSearch({ selectedUsers: new Set([5]) });
    expect(screen.getByPlaceholderText('Search users or timezones...')).toHaveFocus();
    expect(rowKeys()).toEqual([
      'user-2',
      'user-1',
      'user-4',
      'timezone-Europe/Berlin',
      'timezone-America/New_York',
      'timezone-Asia/Tokyo',
    ]);
    expect(
      within(rowOf('user-2'))
        .getByText('Bea')
        .closest('.tab-card-item')!
        .querySelector('.timezone-favorite-icon'),
    ).not.toBeNull();
    expect(rowOf('user-1').querySelector('.timezone-favorite-icon')).toBeNull();
  });

  it('filters as the user types and says why nothing is listed', async () => {
    const user = userEvent.setup();
    await openSearch();
    const field = screen.getByPlaceholderText('Search users or timezones...');
    await user.type(field, 'new york');
    expect(rowKeys()).toEqual(['timezone-America/New_York']);
    await user.clear(field);
    await user.type(field, 'nobody');
    expect(screen.getByText('No results found')).toBeInTheDocument();
  });

  it('says nothing is available when everything is chosen', async () => {
    await openSearch({
      selectedUsers: new Set([1, 2, 4, 5]),
      selectedTimezones: new Set(['Europe/Berlin', 'America/New_York', 'Asia/Tokyo']),
    });
    expect(screen.getByText('No users or timezones available')).toBeInTheDocument();
  });

  it.each([
    ['a member', 'user-1', 'onUserAdd', 1],
    ['a zone', 'timezone-Asia/Tokyo', 'onTimezoneAdd', 'Asia/Tokyo'],
  ] as const)(
    'picking %s adds it, closes add mode and empties the text',
    async (_name, key, callback, value) => {
      const user = userEvent.setup();
      const list = await openSearch();
      await user.type(screen.getByPlaceholderText('Search users or timezones...'), 'a');
      await user.click(cardOf(key));
      expect(list.props[callback]).toHaveBeenCalledWith(value);
      expect(list.search.isOpen()).toBe(false);
      expect(screen.queryByPlaceholderText('Search users or timezones...')).toBeNull();
      act(() => list.search.open());
      expect(screen.getByPlaceholderText('Search users or timezones...')).toHaveValue('');
    },
  );

  it('closes from the back button and when its owner closes it', async () => {
    const user = userEvent.setup();
    const list = await openSearch();
    await user.click(screen.getByRole('button', { name: 'Close search' }));
    expect(list.search.isOpen()).toBe(false);
    act(() => list.search.open());
    act(() => list.search.close());
    expect(screen.queryByPlaceholderText('Search users or timezones...')).toBeNull();
  });

  it('uses the clock layout in chart view and offers no swipe', async () => {
    await openSearch({ viewMode: 'chart' });
    const row = rowOf('user-1');
    expect(row).not.toHaveClass('swipeable');
    expect(row).not.toHaveClass('timezone-item-wrapper-chart');
    expect(cardOf('user-1')).toHaveClass('tab-card-item', 'selectable');
    expect(cardOf('user-1')).not.toHaveClass('tab-card-item-chart');
    expect(row.querySelector('.working-hours-chart')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Remove' })).toBeNull();
    fireEvent.mouseDown(cardOf('user-1'), { clientX: 200 });
    fireEvent.mouseMove(window, { clientX: 100 });
    expect(cardOf('user-1').style.transform).toBe('');
  });
});

describe('following the clock', () => {
  const chart = {
    selectedUsers: new Set([1, 2, 5]),
    viewMode: 'chart' as const,
  };
  const timeOf = (key: string) => rowOf(key).querySelector('.timezone-time-chart')?.textContent;
  const markerOf = (key: string) =>
    rowOf(key).querySelector<HTMLElement>('.working-hours-current-time')?.style.left;

  it('moves every time and marker on a new minute, nothing within the minute', () => {
    const { rerender } = renderList(chart);
    expect([timeOf('user-1'), timeOf('user-2'), timeOf('user-5')]).toEqual([
      '4:00 PM',
      '10:00 AM',
      '12:00 AM',
    ]);
    rerender({ effectiveDateTime: monday15 + 50_000 });
    expect(timeOf('user-2')).toBe('10:00 AM');
    rerender({ effectiveDateTime: monday15 + 60_000 });
    expect([timeOf('user-1'), timeOf('user-2'), timeOf('user-5')]).toEqual([
      '4:01 PM',
      '10:01 AM',
      '12:01 AM',
    ]);
    expect(markerOf('user-5')).toBe(`${((15 * 60 + 1) / 1440) * 100}%`);
    // The slider may also move the moment back.
    rerender({ effectiveDateTime: monday15 - 3_600_000 });
    expect([timeOf('user-1'), markerOf('user-1')]).toEqual(['3:00 PM', `${(14 / 24) * 100}%`]);
  });

  // Stands in for the engine's resize observer: the test says which elements were resized.
  let resized: (targets: Element[]) => void;
  class FakeResizeObserver {
    constructor(private readonly callback: ResizeObserverCallback) {
      resized = (targets) =>
        act(() =>
          this.callback(
            targets.map((target) => ({ target }) as unknown as ResizeObserverEntry),
            this as unknown as ResizeObserver,
          ),
        );
    }
    observe() {}
    unobserve() {}
    disconnect() {}
  }

  describe('rows far from sight', () => {
    // Stands in for the engine's intersection observer: the test says which rows are near.
    let report: (key: string, near: boolean) => void;
    beforeEach(() => {
      vi.stubGlobal('ResizeObserver', FakeResizeObserver);
      class FakeObserver {
        constructor(private readonly callback: IntersectionObserverCallback) {
          report = (key, near) =>
            act(() =>
              this.callback(
                [
                  {
                    target: rowOf(key),
                    isIntersecting: near,
                  } as unknown as IntersectionObserverEntry,
                ],
                this as unknown as IntersectionObserver,
              ),
            );
        }
        observe() {}
        unobserve() {}
        disconnect() {}
      }
      vi.stubGlobal('IntersectionObserver', FakeObserver);
    });
    afterEach(() => vi.unstubAllGlobals());

    it.each([
      ['when it comes near', () => report('user-5', true)],
      ['on any scroll', () => fireEvent.scroll(document)],
      // Without styles the page itself is the list's scroller.
      ["when the list's scroller grows", () => resized([document.documentElement])],
    ])('are written %s', (_name, bringNear) => {
      const { rerender } = renderList(chart);
      report('user-5', false);
      rerender({ effectiveDateTime: monday15 + 60_000 });
      expect(timeOf('user-1')).toBe('4:01 PM');
      expect([timeOf('user-5'), markerOf('user-5')]).toEqual(['12:00 AM', `${(15 / 24) * 100}%`]);
      bringNear();
      expect([timeOf('user-5'), markerOf('user-5')]).toEqual([
        '12:01 AM',
        `${((15 * 60 + 1) / 1440) * 100}%`,
      ]);
    });

    it('are written when the rows change, since rows may then move into sight', () => {
      const { rerender } = renderList(chart);
      report('user-5', false);
      rerender({ effectiveDateTime: monday15 + 60_000 });
      expect(timeOf('user-5')).toBe('12:00 AM');
      rerender({ effectiveDateTime: monday15 + 60_000, selectedUsers: new Set([2, 5]) });
      expect(timeOf('user-5')).toBe('12:01 AM');
    });
  });

  describe('markers between pixels', () => {
    // Charts 320 px wide at 10 px from the left: a minute moves a marker by 0.22 px, and at
    // 15:00 (62.5 % of the viewer's day) it lies at 210 px.
    let chartWidth = 320;
    beforeEach(() => {
      vi.stubGlobal('ResizeObserver', FakeResizeObserver);
      vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (
        this: Element,
      ) {
        const chartBox = this.classList.contains('working-hours-chart');
        return new DOMRect(10, 0, chartBox ? chartWidth : 2, 24);
      });
    });
    afterEach(() => {
      chartWidth = 320;
      vi.restoreAllMocks();
      vi.unstubAllGlobals();
    });
    const percentAt = (minutes: number) => `${((15 * 60 + minutes) / 1440) * 100}%`;
    const charts = () => [...document.querySelectorAll('.working-hours-chart')];

    it('stay where they are drawn on the same pixels and move when the pixel changes', () => {
      const { rerender } = renderList(chart);
      resized(charts());
      for (const [minutes, drawnAt] of [
        [1, 0], // 210.22 px: the same pixel
        [2, 0], // 210.44 px
        [3, 3], // 210.67 px: the next pixel
        [4, 3],
      ]) {
        rerender({ effectiveDateTime: monday15 + minutes * 60_000 });
        expect([timeOf('user-5'), markerOf('user-5')]).toEqual([
          `12:0${minutes} AM`,
          percentAt(drawnAt),
        ]);
      }
    });

    it('are placed again when their chart changes size', () => {
      const { rerender } = renderList(chart);
      resized(charts());
      rerender({ effectiveDateTime: monday15 + 2 * 60_000 });
      expect(markerOf('user-5')).toBe(percentAt(0));
      // 400 px wide: 62.5 % lies at 260 px, two minutes later at 260.56 px.
      chartWidth = 400;
      resized(charts());
      expect(markerOf('user-5')).toBe(percentAt(2));
    });

    it('are always written while their chart was never measured', () => {
      const { rerender } = renderList(chart);
      rerender({ effectiveDateTime: monday15 + 60_000 });
      expect(markerOf('user-5')).toBe(percentAt(1));
    });
  });
});
