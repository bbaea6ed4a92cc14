// The line above the footer that says the machine is offline and how old the shown data is:
// "Offline — showing data from 14:05" in the viewer's zone (with the day when it was not
// today). It speaks only when the data is stale for want of a network: a load failed while
// offline, or the network went away after the data came. While the machine is offline but
// the service still answers (it may run on this machine) nothing is said. The live region
// stays in the page, empty while there is nothing to say, so screen readers announce the text.
import { WifiOff } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { deviceTimeZone, nowMs } from '../clock';
import { formatMonthDay, formatTime24 } from '../timeviews/formats';
import { toZonedDateTime } from '../timeviews/zones';
import type { WorkspaceRecordsStore } from '../workspace/WorkspaceRecordsStore';
import type { MachineStore } from './MachineStore';
import { useRootStore } from './RootStore';

export const OFFLINE_WITHOUT_DATA = 'Offline — waiting for the network';

export function offlineWithDataText(time: string): string {
  return `Offline — showing data from ${time}`;
}

type MachineState = Pick<MachineStore, 'online' | 'offlineSince'>;
type RecordsState = Pick<WorkspaceRecordsStore, 'data' | 'error' | 'loadedAt'>;

/** When the records arrived, as the viewer reads it: "14:05", or "Dec 16, 14:05" on another day. */
export function dataTimeText(loadedAt: number, zone: string, now: number): string {
  const at = toZonedDateTime(loadedAt, zone);
  const today = toZonedDateTime(now, zone);
  if (!at) return '';
  const sameDay = today !== undefined && at.toPlainDate().equals(today.toPlainDate());
  return sameDay ? formatTime24(at) : `${formatMonthDay(at)}, ${formatTime24(at)}`;
}

/** What the notice says, or null when it says nothing. */
export function offlineNoticeText(
  machine: MachineState,
  records: RecordsState,
  zone: string = deviceTimeZone(),
  now: number = nowMs(),
): string | null {
  if (machine.online) return null;
  const failed = records.error !== null;
  const staleSinceLoss =
    machine.offlineSince !== null &&
    (records.loadedAt === null || records.loadedAt < machine.offlineSince);
  if (!failed && !staleSinceLoss) return null;
  if (records.data === null || records.loadedAt === null) return OFFLINE_WITHOUT_DATA;
  return offlineWithDataText(dataTimeText(records.loadedAt, zone, now));
}

export const OfflineNotice = observer(function OfflineNotice() {
  const { machine, workspaceRecords } = useRootStore();
  const text = offlineNoticeText(machine, workspaceRecords, machine.timeZone);
  return (
    <div className="offline-notice" role="status">
      {text !== null && (
        <>
          <WifiOff size={14} aria-hidden="true" />
          <span>{text}</span>
        </>
      )}
    </div>
  );
});
