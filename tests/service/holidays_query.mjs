#!/usr/bin/env node
// Asks the date-holidays package directly, for the holiday data tests.
//   node holidays_query.mjs GB:SCT:2027 DE::2027 ...
// prints {"GB:SCT:2027": [[date, name, type, hours], ...], ...} in the package's
// English names, dates as YYYY-MM-DD, hours the holiday's length.
import Holidays from 'date-holidays';

const answer = {};
for (const query of process.argv.slice(2)) {
  const [country, state, year] = query.split(':');
  const calendar = state ? new Holidays(country, state) : new Holidays(country);
  answer[query] = calendar
    .getHolidays(Number(year), 'en')
    .map((h) => [h.date.slice(0, 10), h.name, h.type, (h.end - h.start) / 3600000]);
}
process.stdout.write(JSON.stringify(answer) + '\n');
