export { DatePicker, type DatePickerProps } from './DatePicker';
export { TimePanel, type TimePanelProps, sliderValue } from './TimePanel';
export { LIVE_TICK_MS, type TimeShift, useTimeShift } from './useTimeShift';
export { type DateMarks, computeDateMarks } from './marks';
