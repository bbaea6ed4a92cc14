// Drives each target in turn with autocannon and prints its figures; the first
// target is the baseline (nginx), the others are the service's endpoints,
// whose ratios to the baseline and requests per CPU-second of the service
// process (from /proc/PID/stat) are printed after them.
// Usage: node load.mjs SERVICE_PID TOKEN SECONDS CONNECTIONS NAME=URL...
import { readFileSync } from 'node:fs';
import autocannon from 'autocannon';

const [pid, token, seconds, connections, ...targets] = process.argv.slice(2);
const ticksPerSecond = 100; // USER_HZ on Linux

function cpuSeconds() {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond; // utime + stime
}

function load(url) {
  return new Promise((resolve, reject) => {
    autocannon(
      {
        url,
        connections: Number(connections),
        duration: Number(seconds),
        headers: { authorization: 'Bearer ' + token },
      },
      (err, result) => (err ? reject(err) : resolve(result)),
    );
  });
}

let failed = false;
const rows = [];
for (const target of targets) {
  const at = target.indexOf('=');
  const [name, url] = [target.slice(0, at), target.slice(at + 1)];
  const cpuBefore = cpuSeconds();
  const r = await load(url);
  const cpu = cpuSeconds() - cpuBefore;
  const bad = r.errors + r.timeouts + r.non2xx;
  if (bad > 0) failed = true;
  const row = {
    name,
    rps: r.requests.average,
    p50: r.latency.p50,
    p99: r.latency.p99,
    total: r.requests.total,
    cpu,
    bad,
  };
  rows.push(row);
  console.log(
    `${name.padEnd(16)} ${row.rps.toFixed(0).padStart(7)} req/s  p50 ${String(row.p50).padStart(4)} ms  ` +
      `p99 ${String(row.p99).padStart(4)} ms  errors ${bad}`,
  );
}

const [base, ...service] = rows;
console.log(`service / ${base.name}, same run:`);
for (const row of service) {
  const perCore = row.cpu > 0 ? row.total / row.cpu : 0;
  console.log(
    `  ${row.name.padEnd(16)} throughput ${(row.rps / base.rps).toFixed(2)}x  ` +
      `p99 ${(row.p99 / Math.max(base.p99, 1)).toFixed(2)}x  ` +
      `${perCore.toFixed(0)} req/s per core (${row.cpu.toFixed(1)} CPU-s for ${row.total} requests)`,
  );
}
process.exit(failed ? 1 : 0);
