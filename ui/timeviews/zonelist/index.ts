export { TimezoneList, type TimezoneListProps, type ViewMode } from './TimezoneList';
export { WorkingHoursChart, type WorkingHoursChartProps } from './WorkingHoursChart';
export { type ChartData, type ChartInput, markerPercent, workingHoursChartData } from './chart';
export type { ListUser, Row, RowClock, RowLabels, UserRow, ZoneRow } from './rows';
