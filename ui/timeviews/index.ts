export * from './zones';
export * from './records';
export * from './relativeTime';
export * from './workingHours';
export * from './dayInfo';
export * from './timeshift/moment';
export * from './formats';
export * from './calendarDays';
