import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { AppErrorBoundary } from './ErrorBoundary';

function Broken({ failure }: { failure: unknown }): never {
  throw failure;
}

describe('AppErrorBoundary', () => {
  it.each([
    {
      name: 'an error with a message shows the message',
      failure: new Error('Workspace exploded'),
      text: 'Workspace exploded',
    },
    {
      name: 'a failure without a message shows its text form',
      failure: 'plain failure text',
      text: 'plain failure text',
    },
  ])('$name', async ({ failure, text }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const reload = vi.fn();
    render(
      <AppErrorBoundary onReload={reload}>
        <p>content</p>
        <Broken failure={failure} />
      </AppErrorBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryByText('content')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('shows its content while nothing fails', () => {
    render(
      <AppErrorBoundary>
        <p>content</p>
      </AppErrorBoundary>,
    );
    expect(screen.getByText('content')).toBeInTheDocument();
  });
});
