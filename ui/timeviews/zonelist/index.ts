export { TimezoneList, type TimezoneListProps, type ViewMode } from './TimezoneList';
export { WorkingHoursChart, type WorkingHoursChartProps } from './WorkingHoursChart';
export { type ChartData, type ChartInput, markerPercent, workingHoursChartData } from './chart';
export type { ListUser, Row, UserRow, ZoneRow } from './rows';
export type { RowClock, RowLabels } from './rowViews';
