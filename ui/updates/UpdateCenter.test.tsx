import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostError } from '../errors';
import { FakeShell, setShell } from '../shell';
import type { DownloadEvent, UpdateCheckResult } from '../shell';
import { UpdateCenter } from './UpdateCenter';

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (failure: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A shell whose updater answers only when the test says so, as the host's does: later. */
class ScriptedShell extends FakeShell {
  readonly checks: Deferred<UpdateCheckResult | null>[] = [];
  readonly installs: Deferred<void>[] = [];
  readonly installedRids: (number | string)[] = [];

  override checkUpdate(): Promise<UpdateCheckResult | null> {
    const d = deferred<UpdateCheckResult | null>();
    this.checks.push(d);
    return d.promise;
  }

  progress: ((event: DownloadEvent) => void) | undefined;

  override downloadAndInstallUpdate(
    rid: number | string,
    onProgress?: (event: DownloadEvent) => void,
  ): Promise<void> {
    this.installedRids.push(rid);
    this.progress = onProgress;
    const d = deferred<void>();
    this.installs.push(d);
    return d.promise;
  }
}

const UPDATE: UpdateCheckResult = {
  available: true,
  version: '0.2.0',
  currentVersion: '0.1.0',
  date: '2026-12-16T10:00:00Z',
  body: 'Faster start\nFewer clicks',
  rawJson: { version: 'v0.2.0' },
  rid: 7,
};

let shell: ScriptedShell;

beforeEach(() => {
  shell = new ScriptedShell();
  setShell(shell);
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => setShell(null));

/** The overlay with its open flag held the way the app root holds it. */
function Harness({ initiallyOpen = true }: { initiallyOpen?: boolean }) {
  const [open, setOpen] = useState(initiallyOpen);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        open centre
      </button>
      <UpdateCenter isOpen={open} onClose={() => setOpen(false)} />
    </>
  );
}

async function settle(d: Deferred<UpdateCheckResult | null>, value: UpdateCheckResult | null) {
  await act(async () => d.resolve(value));
}

async function fail<T>(d: Deferred<T>, failure: unknown) {
  await act(async () => d.reject(failure));
}

const checkAgain = () => screen.getByRole('button', { name: /Check again/ });
const installButton = () => screen.queryByRole('button', { name: /Install update|Installing/ });
const body = () => document.querySelector('.update-center-body') as HTMLElement;

describe('UpdateCenter', () => {
  it('draws nothing while closed and checks as soon as it opens', () => {
    render(<Harness initiallyOpen={false} />);
    expect(document.querySelector('.update-center-overlay')).toBeNull();
    expect(shell.checks).toHaveLength(0);

    fireEvent.click(screen.getByText('open centre'));
    expect(shell.checks).toHaveLength(1);
    expect(screen.getByRole('heading', { name: 'Check for updates' })).toBeInTheDocument();
    expect(body()).toHaveTextContent('Checking for updates...');
    expect(body().querySelector('.update-center-row svg')).toHaveClass('spinning');
  });

  it('shows the latest-version text, and "Check again" checks anew, disabled while it runs', async () => {
    render(<Harness />);
    expect(checkAgain()).toBeDisabled();
    expect(checkAgain().querySelector('svg')).toHaveClass('spinning');
    expect(installButton()).toBeNull();

    await settle(shell.checks[0], null);
    expect(body()).toHaveTextContent('You are running the latest version.');
    expect(checkAgain()).toBeEnabled();
    expect(checkAgain().querySelector('svg')).not.toHaveClass('spinning');

    fireEvent.click(checkAgain());
    expect(shell.checks).toHaveLength(2);
    expect(body()).toHaveTextContent('Checking for updates...');
    expect(checkAgain()).toBeDisabled();
  });

  it('leaves an app the package manager installed to the package manager: no install button', async () => {
    render(<Harness />);
    await settle(shell.checks[0], { ...UPDATE, packageManaged: true });
    expect(body()).toHaveTextContent('Version 0.2.0 is available.');
    expect(body().querySelector('.update-center-hint')).toHaveTextContent(
      'Quorlan was installed by your package manager: the update comes from there.',
    );
    expect(installButton()).toBeNull();
    expect(checkAgain()).toBeEnabled();
    expect(shell.installedRids).toEqual([]);
  });

  it.each([
    {
      name: 'notes as written, line breaks kept',
      notes: 'Faster start\nFewer clicks',
      shown: 'Faster start\nFewer clicks',
    },
    { name: 'no notes', notes: undefined, shown: 'Minor bug fixes and improvements' },
    { name: 'empty notes', notes: '', shown: 'Minor bug fixes and improvements' },
  ])('offers a newer version with $name', async ({ notes, shown }) => {
    render(<Harness />);
    await settle(shell.checks[0], { ...UPDATE, body: notes });
    expect(body().querySelector('p')).toHaveTextContent('Version 0.2.0 is available.');
    expect(body().querySelector('strong')).toHaveTextContent('0.2.0');
    expect(body().querySelector('.update-center-notes')?.textContent).toBe(shown);
    expect(installButton()).toHaveTextContent('Install update');
    expect(installButton()).toBeEnabled();
    // "Check again" comes first, the install button after it.
    const buttons = [...document.querySelectorAll('.update-center-actions button')];
    expect(buttons.map((b) => b.className)).toEqual([
      'update-center-secondary',
      'update-center-primary',
    ]);
  });

  it.each([
    {
      name: "the host's updater, with its real reason and the hint for its code",
      failure: new HostError(
        'updater.check',
        'bad_release',
        'Could not fetch a valid release JSON from the remote',
      ),
      message: 'Failed to check for updates: Could not fetch a valid release JSON from the remote',
      hint: 'The update API response format likely does not match the release JSON the updater expects.',
      detail: 'updater.check failed (bad_release)',
    },
    {
      name: 'the host without a hint for its code',
      failure: new HostError('updater.check', 'network', 'error sending request: signature'),
      message: 'Failed to check for updates: error sending request: signature',
      hint: null,
      detail: 'updater.check failed (network)',
    },
    {
      name: 'a bare text',
      failure: 'Could not fetch a valid release JSON from the remote',
      message: 'Failed to check for updates: Unknown updater error',
      hint: null,
      detail: '"Could not fetch a valid release JSON from the remote"',
    },
  ])('shows a failed check from $name', async ({ failure, message, hint, detail }) => {
    render(<Harness />);
    await fail(shell.checks[0], failure);
    expect(document.querySelector('.update-center-error')).toHaveTextContent(message);
    expect(document.querySelector('.update-center-hint')?.textContent ?? null).toBe(hint);
    expect(document.querySelector('.update-center-detail')?.textContent).toBe(detail);
    expect(installButton()).toBeNull();
    expect(checkAgain()).toBeEnabled();
  });

  it('installs the offered update and restarts', async () => {
    render(<Harness />);
    await settle(shell.checks[0], UPDATE);
    fireEvent.click(installButton()!);
    expect(shell.installedRids).toEqual([7]);
    await act(async () => shell.installs[0].resolve());
    expect(shell.relaunched).toBe(1);
  });

  it('disables both buttons while installing, still closes, and shows a failed installation', async () => {
    render(<Harness />);
    await settle(shell.checks[0], UPDATE);
    fireEvent.click(installButton()!);
    expect(installButton()).toHaveTextContent('Installing...');
    expect(installButton()!.querySelector('svg')).toHaveClass('spinning');
    expect(installButton()).toBeDisabled();
    expect(checkAgain()).toBeDisabled();

    // Closing cancels nothing: the installation goes on and its failure is kept.
    fireEvent.click(screen.getByRole('button', { name: 'Close update view' }));
    expect(document.querySelector('.update-center-overlay')).toBeNull();
    await fail(
      shell.installs[0],
      new HostError(
        'updater.download_and_install',
        'bad_signature',
        'The signature was created with a different key than the one provided',
      ),
    );
    expect(shell.relaunched).toBe(0);

    fireEvent.click(screen.getByText('open centre'));
    // Reopening checks again; the failure was there until then.
    expect(shell.checks).toHaveLength(2);
    await fail(shell.checks[1], new HostError('updater.check', 'network', 'offline'));
    expect(document.querySelector('.update-center-error')).toHaveTextContent(
      'Failed to check for updates: offline',
    );
  });

  it('after a failed installation offers no install button until a new check finds the update', async () => {
    render(<Harness />);
    await settle(shell.checks[0], UPDATE);
    fireEvent.click(installButton()!);
    const failure = new HostError(
      'updater.download_and_install',
      'io',
      'Failed to move the new app into place',
    );
    await fail(shell.installs[0], failure);
    expect(document.querySelector('.update-center-error')).toHaveTextContent(
      'Failed to install update: Failed to move the new app into place',
    );
    expect(document.querySelector('.update-center-detail')).toHaveTextContent(
      'updater.download_and_install failed (io)',
    );
    expect(installButton()).toBeNull();
    expect(checkAgain()).toBeEnabled();

    fireEvent.click(checkAgain());
    await settle(shell.checks[1], UPDATE);
    expect(installButton()).toBeEnabled();
  });

  it('closing during a check and reopening starts another; the check that ends last decides', async () => {
    render(<Harness />);
    fireEvent.click(screen.getByRole('button', { name: 'Close update view' }));
    fireEvent.click(screen.getByText('open centre'));
    expect(shell.checks).toHaveLength(2);
    expect(body()).toHaveTextContent('Checking for updates...');

    await settle(shell.checks[1], null);
    expect(body()).toHaveTextContent('You are running the latest version.');
    await settle(shell.checks[0], UPDATE);
    expect(body()).toHaveTextContent('Version 0.2.0 is available.');
  });
});

describe('the download progress', () => {
  const bar = () => screen.queryByRole('progressbar', { name: 'Download progress' });
  const send = (event: DownloadEvent) => act(() => shell.progress?.(event));

  it('fills a bar with the bytes received of the total, then reads "Installing…"', async () => {
    render(<Harness />);
    await settle(shell.checks[0], UPDATE);
    fireEvent.click(installButton()!);
    send({ event: 'Started', contentLength: 4 * 1024 * 1024 });
    expect(bar()).toHaveAttribute('aria-valuenow', '0');
    expect(bar()).toHaveAttribute('aria-valuemax', String(4 * 1024 * 1024));
    send({ event: 'Progress', chunkLength: 1024 * 1024 });
    send({ event: 'Progress', chunkLength: 1024 * 1024 });
    expect(bar()).toHaveAttribute('aria-valuenow', String(2 * 1024 * 1024));
    expect(body()).toHaveTextContent('Downloading… 2.0 MB of 4.0 MB (50%)');
    expect((bar()!.firstElementChild as HTMLElement).style.width).toBe('50%');
    send({ event: 'Finished' });
    expect(bar()).toBeNull();
    expect(body()).toHaveTextContent('Installing…');
    await act(async () => shell.installs[0].resolve());
  });

  it.each<[string, number | null | undefined]>([
    ['unknown', undefined],
    ['null', null],
    ['zero', 0],
  ])('is indeterminate while the total is %s', async (_name, contentLength) => {
    render(<Harness />);
    await settle(shell.checks[0], UPDATE);
    fireEvent.click(installButton()!);
    send({ event: 'Started', contentLength });
    send({ event: 'Progress', chunkLength: 2048 });
    expect(bar()).toHaveClass('indeterminate');
    expect(bar()).not.toHaveAttribute('aria-valuenow');
    expect(body()).toHaveTextContent('Downloading… 2 KB');
  });

  it('announces the download once, not every count of bytes that follows', async () => {
    render(<Harness />);
    await settle(shell.checks[0], UPDATE);
    fireEvent.click(installButton()!);
    send({ event: 'Started', contentLength: 4 * 1024 * 1024 });
    send({ event: 'Progress', chunkLength: 1024 * 1024 });
    const counts = screen.getByText('1.0 MB of 4.0 MB (25%)');
    // Inside the update centre's polite region, the counts sit in a region of their own
    // that is never read out; "Downloading…" beside them is.
    expect(counts.closest('[aria-live]')).toHaveAttribute('aria-live', 'off');
    expect(counts.parentElement!.closest('[aria-live]')).toHaveAttribute('aria-live', 'polite');
    expect(counts.parentElement).toHaveTextContent(/^Downloading…/);
  });

  it('ignores broken events and leaves no bar after a failed installation', async () => {
    render(<Harness />);
    await settle(shell.checks[0], UPDATE);
    fireEvent.click(installButton()!);
    send({ event: 'Started', contentLength: 100 });
    send({ event: 'Progress', chunkLength: Number.NaN });
    send({ event: 'Progress', chunkLength: -5 });
    send(null as unknown as DownloadEvent);
    send({ event: 'Progress', chunkLength: 150 });
    expect(bar()).toHaveAttribute('aria-valuenow', '100');
    await fail(shell.installs[0], 'disk full');
    expect(bar()).toBeNull();
  });
});
