// Test support for the time-zone list's suites: a small team, the list rendered with its
// add-mode flag kept by a small owner (as the workspace view keeps it), and row lookups.
import { render } from '@testing-library/react';
import { observable, runInAction } from 'mobx';
import { observer } from 'mobx-react-lite';
import { Temporal } from 'temporal-polyfill';
import { vi } from 'vitest';
import type { ListUser } from './rows';
import { TimezoneList, type TimezoneListProps } from './TimezoneList';

export const monday15 = Temporal.Instant.from('2026-01-12T15:00:00Z').epochMilliseconds;

export const ann: ListUser = {
  id: 1,
  display_name: 'Ann',
  timezone: 'Europe/Berlin',
  country: 'Germany',
};
export const bea: ListUser = {
  id: 2,
  display_name: 'Bea',
  timezone: 'America/New_York',
  is_favorited: true,
};
export const dee: ListUser = { id: 4, display_name: 'Dee', timezone: '' };
export const ken: ListUser = {
  id: 5,
  display_name: 'Ken',
  timezone: 'Asia/Tokyo',
  country: 'Japan',
};
export const team = [ann, bea, dee, ken];

export type Props = Partial<TimezoneListProps>;

export function baseProps(overrides: Props = {}): TimezoneListProps {
  return {
    users: team,
    currentUserId: null,
    selectedUsers: new Set(),
    selectedTimezones: new Set(),
    onUserAdd: vi.fn(),
    onTimezoneAdd: vi.fn(),
    onUserRemove: vi.fn(),
    onTimezoneRemove: vi.fn(),
    onRemoveClick: vi.fn(),
    effectiveDateTime: monday15,
    selectedDate: monday15,
    selectedTimezone: 'Europe/London',
    ...overrides,
  };
}

/** Renders the list with its add-mode flag kept by a small owner, as the workspace view does. */
export function renderList(overrides: Props = {}) {
  const props = baseProps(overrides);
  const open = observable.box(false);
  const setOpen = (value: boolean) => runInAction(() => open.set(value));
  const Owner = observer(function Owner(more: Props) {
    return (
      <TimezoneList
        {...props}
        {...more}
        searchOpen={open.get()}
        onSearchOpenChange={(value) => {
          setOpen(value);
          props.onSearchOpenChange?.(value);
        }}
      />
    );
  });
  const view = render(<Owner />);
  const rerender = (more: Props) => view.rerender(<Owner {...more} />);
  const search = {
    open: () => setOpen(true),
    close: () => setOpen(false),
    isOpen: () => open.get(),
  };
  return { ...view, search, props, rerender };
}

/** The wrapper of the row with this identity ("user-1", "timezone-Asia/Tokyo"). */
export function rowOf(key: string): HTMLElement {
  const row = document.querySelector<HTMLElement>(`[data-row="${key}"]`);
  if (!row) throw new Error(`no row ${key}`);
  return row;
}

export const cardOf = (key: string) => rowOf(key).querySelector<HTMLElement>('.tab-card-item')!;
export const rowKeys = () =>
  [...document.querySelectorAll('[data-row]')].map((row) => row.getAttribute('data-row'));
