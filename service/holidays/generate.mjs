#!/usr/bin/env node
// Writes the public holidays of every country the date-holidays package knows,
// with their subdivisions, for the given years, into the compact data file the
// service loads (holiday_data.h reads it).
//
//   node generate.mjs --out FILE --years 2026-2028     (or --years 2026,2027,2028)
//
// The file is one JSON document:
//   {"format": "quorlan-holidays", "version": 1, "source": "date-holidays 3.39.2",
//    "years": [2026, 2027, 2028],
//    "countries": [{"code": "DE", "name": "Germany",
//                   "subdivisions": [["BW", "Baden-Württemberg"], ...],
//                   "holidays": [["2026-01-01", "New Year's Day", "public"],
//                                ["2026-01-06", "Epiphany", "public", ["BW", "BY", "ST"]], ...]}]}
//
// A holiday without a subdivision list holds in the whole country: in a country
// with subdivisions, that is one every subdivision has on that day under that
// name. Every other day is listed with the subdivisions that have it, so a
// subdivision's days are exactly the package's days for it. Kept are the days of
// the package's type "public" (not "bank", "optional", "school" or "observance");
// a holiday lasting several days gives one entry per day.
// Country names are the common English ones (CLDR, as Intl.DisplayNames gives
// them); holiday and subdivision names are the package's English ones where it
// has them.

import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import Holidays from 'date-holidays';

const KEPT_TYPES = ['public'];
const DAY_MS = 24 * 3600 * 1000;

function fail(message) {
  process.stderr.write(`generate.mjs: ${message}\n`);
  process.exit(2);
}

function parseYears(text) {
  const range = /^(\d{4})-(\d{4})$/.exec(text);
  let years;
  if (range) {
    const [first, last] = [Number(range[1]), Number(range[2])];
    if (last < first || last - first > 20) fail(`bad year range "${text}"`);
    years = Array.from({ length: last - first + 1 }, (_, i) => first + i);
  } else {
    years = text.split(',').map((y) => (/^\d{4}$/.test(y) ? Number(y) : NaN));
    if (years.some(Number.isNaN)) fail(`bad years "${text}": write 2026-2028 or 2026,2027`);
  }
  return [...new Set(years)].sort((a, b) => a - b);
}

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) fail(`${flag} needs a value`);
    if (flag === '--out') args.out = value;
    else if (flag === '--years') args.years = parseYears(value);
    else fail(`unknown argument "${flag}"`);
  }
  if (!args.out || !args.years) fail('usage: generate.mjs --out FILE --years 2026-2028');
  return args;
}

function packageVersion() {
  const require = createRequire(import.meta.url);
  const path = require.resolve('date-holidays/package.json');
  return JSON.parse(readFileSync(path, 'utf8')).version;
}

// The days of one holiday as "YYYY-MM-DD": its first day, and one more for each
// further day it lasts (an afternoon or an evening alone counts as its day).
function daysOf(holiday) {
  const first = holiday.date.slice(0, 10);
  const [, hh, mm] = /^\S+ (\d\d):(\d\d)/.exec(holiday.date) ?? [null, '0', '0'];
  const spanMs = Number(hh) * 3600 * 1000 + Number(mm) * 60 * 1000 + (holiday.end - holiday.start);
  const count = Math.max(1, Math.round(spanMs / DAY_MS));
  const days = [];
  const start = Date.parse(`${first}T00:00:00Z`);
  for (let i = 0; i < count; i += 1)
    days.push(new Date(start + i * DAY_MS).toISOString().slice(0, 10));
  return days;
}

// Keys (JSON of [date, name, type]) of a calendar's kept holidays in the given years.
function calendarKeys(calendar, years) {
  const keys = new Set();
  for (const year of years) {
    for (const h of calendar.getHolidays(year, 'en')) {
      if (!KEPT_TYPES.includes(h.type)) continue;
      for (const day of daysOf(h)) {
        if (years.includes(Number(day.slice(0, 4))))
          keys.add(JSON.stringify([day, h.name, h.type]));
      }
    }
  }
  return keys;
}

function country(code, displayNames, years) {
  const states = new Holidays().getStates(code, 'en') ?? {};
  const subdivisions = Object.entries(states).sort(([a], [b]) => a.localeCompare(b));
  const national = calendarKeys(new Holidays(code, { languages: ['en'] }), years);
  const holidays = new Map(); // key -> subdivision codes, or null for the whole country
  if (subdivisions.length === 0) {
    for (const key of national) holidays.set(key, null);
  } else {
    const perState = subdivisions.map(([s]) => [
      s,
      calendarKeys(new Holidays(code, s, { languages: ['en'] }), years),
    ]);
    for (const key of national) {
      if (perState.every(([, keys]) => keys.has(key))) holidays.set(key, null);
    }
    for (const [s, keys] of perState) {
      for (const key of keys) {
        if (holidays.get(key) === null) continue;
        if (!holidays.has(key)) holidays.set(key, []);
        holidays.get(key).push(s);
      }
    }
  }
  const entries = [...holidays.entries()]
    .map(([key, subs]) => {
      const [date, name, type] = JSON.parse(key);
      return subs === null ? [date, name, type] : [date, name, type, subs];
    })
    .sort((a, b) => (a[0] === b[0] ? a[1].localeCompare(b[1]) : a[0] < b[0] ? -1 : 1));
  return { code, name: displayNames.of(code), subdivisions, holidays: entries };
}

const { out, years } = parseArgs(process.argv.slice(2));
const displayNames = new Intl.DisplayNames(['en'], { type: 'region' });
const codes = Object.keys(new Holidays().getCountries('en')).sort();
const countries = codes
  .map((code) => country(code, displayNames, years))
  .filter((c) => c.holidays.length > 0);
if (countries.length < 100)
  fail(`only ${countries.length} countries have holidays in ${years.join(', ')}`);

const document = {
  format: 'quorlan-holidays',
  version: 1,
  source: `date-holidays ${packageVersion()}`,
  years,
  countries,
};
const temporary = `${out}.tmp`;
writeFileSync(temporary, JSON.stringify(document) + '\n');
renameSync(temporary, out);
