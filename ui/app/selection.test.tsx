// The workspace store behind the time-zone list when the list's props hand no choices in.
import { act, render, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createRef } from 'react';
import { Temporal } from 'temporal-polyfill';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetClock, setDeviceLocale } from '../clock';
import {
  type TimezoneListHandle,
  TimezoneList,
  WorkspaceSelectionContext,
} from '../timeviews/zonelist';
import type { ListUser } from '../timeviews/zonelist';
import { RootStore } from './RootStore';

const monday15 = Temporal.Instant.from('2026-01-12T15:00:00Z').epochMilliseconds;
const ann: ListUser = { id: 1, display_name: 'Ann', timezone: 'Europe/Berlin', country: 'Germany' };
const ken: ListUser = { id: 5, display_name: 'Ken', timezone: 'Asia/Tokyo', country: 'Japan' };

function rowOf(key: string): HTMLElement {
  const row = document.querySelector<HTMLElement>(`[data-row="${key}"]`);
  if (!row) throw new Error(`no row ${key}`);
  return row;
}
const cardOf = (key: string) => rowOf(key).querySelector<HTMLElement>('.tab-card-item')!;
const rowKeys = () =>
  [...document.querySelectorAll('[data-row]')].map((row) => row.getAttribute('data-row'));

beforeEach(() => setDeviceLocale('en-US'));
afterEach(() => resetClock());

describe('the workspace store', () => {
  it('is where the list reads and writes the choices when they are not handed in', async () => {
    const user = userEvent.setup();
    const root = new RootStore(null);
    root.workspaceStore.setSelectedWorkspace({ workspace_id: 17 });
    const ref = createRef<TimezoneListHandle>();
    const onRemoveClick = vi.fn();
    const users = [ann, ken];
    const [effectiveDateTime, selectedDate, selectedTimezone] = [
      monday15,
      monday15,
      'Europe/London',
    ];
    render(
      <WorkspaceSelectionContext.Provider value={root.workspaceStore}>
        <TimezoneList
          ref={ref}
          {...{ onRemoveClick, users, effectiveDateTime, selectedDate, selectedTimezone }}
        />
      </WorkspaceSelectionContext.Provider>,
    );
    act(() => ref.current!.openSearch());
    await user.click(cardOf('user-1'));
    act(() => ref.current!.openSearch());
    await user.click(cardOf('timezone-Asia/Tokyo'));
    expect(rowKeys()).toEqual(['user-1', 'timezone-Asia/Tokyo']);
    await user.click(within(rowOf('user-1')).getByRole('button', { name: 'Remove' }));
    expect([...root.workspaceStore.selectedUsers]).toEqual([]);
    expect([...root.workspaceStore.selectedTimezones]).toEqual(['Asia/Tokyo']);
    expect(rowKeys()).toEqual(['timezone-Asia/Tokyo']);
  });
});
