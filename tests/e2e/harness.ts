// Starts what the browser tests run against: the reference service on the
// page's compiled API origin (https://127.0.0.1:7443), a local mail sink
// (aiosmtpd) that catches the service's sign-in mails, and `vite preview`
// serving the built dist/ on http://127.0.0.1:4173. Chromium trusts only the
// service's test certificate, pinned by the SHA-256 of its public key.
import { type ChildProcess, spawn } from 'node:child_process';
import { X509Certificate, createHash } from 'node:crypto';
import { createWriteStream, existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const SERVICE_PORT = 7443;
export const PREVIEW_PORT = 4173;
export const PAGE_URL = `http://127.0.0.1:${PREVIEW_PORT}/`;
export const API_ORIGIN = `https://127.0.0.1:${SERVICE_PORT}`;
export const APPROVAL_CODE = '123456';
export const MAIL_FROM = 'noreply@quorlan.test';

const serverCert = join(repoRoot, 'build/tls/server.pem');
const serverKey = join(repoRoot, 'build/tls/server.key');

/** base64 SHA-256 of the certificate's SubjectPublicKeyInfo, or null without one. */
export function serverSpkiHash(): string | null {
  if (!existsSync(serverCert)) return null;
  const spki = new X509Certificate(readFileSync(serverCert)).publicKey.export({
    type: 'spki',
    format: 'der',
  });
  return createHash('sha256').update(spki).digest('base64');
}

/** The service executable: $QUORLAN_SERVICE_BIN, build/, then any build-* folder. */
export function findService(): string | null {
  const fromEnv = process.env.QUORLAN_SERVICE_BIN;
  if (fromEnv) return existsSync(fromEnv) ? fromEnv : null;
  const dirs = [
    'build',
    ...readdirSync(repoRoot)
      .filter((d) => d.startsWith('build-'))
      .sort(),
  ];
  for (const dir of dirs) {
    const candidate = join(repoRoot, dir, 'service/quorlan-service');
    if (existsSync(candidate)) return candidate;
  }
  return null;
}

function portOpen(port: number): Promise<boolean> {
  return new Promise((done) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.once('error', () => done(false));
  });
}

async function waitForPort(
  port: number,
  child: ChildProcess,
  name: string,
  output: () => string,
): Promise<void> {
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null)
      throw new Error(`${name} exited with status ${child.exitCode}:\n${output()}`);
    if (await portOpen(port)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${name} did not listen on port ${port} within 30 s:\n${output()}`);
}

function start(
  name: string,
  command: string,
  args: string[],
): { child: ChildProcess; output: () => string } {
  const child = spawn(command, args, { cwd: repoRoot, stdio: ['ignore', 'pipe', 'pipe'] });
  let text = '';
  child.stdout?.on('data', (d) => (text += d));
  child.stderr?.on('data', (d) => (text += d));
  child.on('error', (e) => (text += `\n${name}: ${e.message}`));
  return { child, output: () => text.slice(-4000) };
}

async function stop(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

/** The mail sink, its accepted messages appended to `file` as JSON lines. */
async function startMailSink(file: string): Promise<{ child: ChildProcess; port: number }> {
  const child = spawn('/usr/bin/python3', [join(repoRoot, 'tests/service/smtp_sink.py')], {
    cwd: repoRoot,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let errors = '';
  child.stderr?.on('data', (d) => (errors += d));
  const out = createWriteStream(file);
  const port = await new Promise<number>((resolvePort, reject) => {
    let pending = '';
    const timer = setTimeout(
      () => reject(new Error(`the mail sink did not start:\n${errors}`)),
      30_000,
    );
    child.once('exit', (status) =>
      reject(new Error(`the mail sink exited (${status}):\n${errors}`)),
    );
    child.stdout?.on('data', (d: Buffer) => {
      pending += d.toString();
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        const listening = /^listening (\d+)$/.exec(line);
        if (listening) {
          clearTimeout(timer);
          resolvePort(Number(listening[1]));
        } else {
          out.write(line + '\n');
        }
      }
    });
  });
  return { child, port };
}

/** Playwright global setup: returns the teardown. */
export default async function globalSetup(): Promise<() => Promise<void>> {
  if (!existsSync(join(repoRoot, 'dist/index.html')))
    throw new Error('dist/ is not built: run `npm run build` first');
  if (!existsSync(serverCert) || !existsSync(serverKey)) {
    throw new Error('build/tls/server.pem or server.key missing: run scripts/gen-demo-secrets');
  }
  const service = findService();
  if (!service)
    throw new Error('quorlan-service not found under build*/service/ (or set QUORLAN_SERVICE_BIN)');
  for (const port of [SERVICE_PORT, PREVIEW_PORT]) {
    if (await portOpen(port)) throw new Error(`port ${port} is already in use`);
  }

  const runDir = mkdtempSync(join(tmpdir(), 'quorlan-e2e-'));
  const logFile = join(runDir, 'service.log');
  process.env.QUORLAN_E2E_SERVICE_LOG = logFile;
  const mailFile = join(runDir, 'mail.jsonl');
  process.env.QUORLAN_E2E_MAIL_LOG = mailFile;
  const sink = await startMailSink(mailFile);

  const api = start('quorlan-service', service, [
    '--port',
    String(SERVICE_PORT),
    '--cert',
    serverCert,
    '--key',
    serverKey,
    '--approval-code',
    APPROVAL_CODE,
    '--log',
    logFile,
    '--data',
    join(runDir, 'service.db'),
    '--seed-demo',
    '--dev',
    '--smtp-url',
    `smtp://127.0.0.1:${sink.port}`,
    '--smtp-from',
    MAIL_FROM,
    '--smtp-insecure',
    // Benchmarks shorten the access tokens' lifetime to run the refresh path often.
    ...(process.env.QUORLAN_E2E_ACCESS_TTL
      ? ['--access-ttl', process.env.QUORLAN_E2E_ACCESS_TTL]
      : []),
  ]);
  const preview = start('vite preview', join(repoRoot, 'node_modules/.bin/vite'), [
    'preview',
    '--host',
    '127.0.0.1',
    '--port',
    String(PREVIEW_PORT),
    '--strictPort',
  ]);
  try {
    await waitForPort(SERVICE_PORT, api.child, 'quorlan-service', api.output);
    await waitForPort(PREVIEW_PORT, preview.child, 'vite preview', preview.output);
  } catch (error) {
    await Promise.all([stop(api.child), stop(preview.child), stop(sink.child)]);
    throw error;
  }
  return async () => {
    await Promise.all([stop(api.child), stop(preview.child), stop(sink.child)]);
  };
}
