import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { WorkingHoursChart } from './WorkingHoursChart';

const block = (startPercent: number, endPercent: number) => ({
  start: 0,
  end: 0,
  startPercent,
  endPercent,
});

describe('working-hours chart', () => {
  it('draws 24 hour cells, then the blocks at their percentages in order, with the marker before the bar', () => {
    const { container } = render(
      <WorkingHoursChart blocks={[block(0, 12.5), block(75, 100)]} markerPercent={0} />,
    );
    const chart = container.querySelector('.working-hours-chart')!;
    expect(chart.children[0]).toHaveClass('working-hours-current-time');
    expect(chart.children[0]).toHaveStyle({ left: '0%' });
    expect(chart.children[1]).toHaveClass('working-hours-hours-container');
    const bar = chart.children[1];
    expect(bar.querySelectorAll('.working-hours-hour-bg')).toHaveLength(24);
    const blocks = [...bar.querySelectorAll<HTMLElement>('.working-hours-hour-block')];
    expect(blocks.map((b) => [b.style.left, b.style.width])).toEqual([
      ['0%', '12.5%'],
      ['75%', '25%'],
    ]);
    expect(bar.lastElementChild).toBe(blocks[1]);
  });

  it('draws no marker when its position is unknown, and only the cells on a day without work', () => {
    const { container } = render(<WorkingHoursChart blocks={[]} />);
    expect(container.querySelector('.working-hours-current-time')).toBeNull();
    expect(container.querySelectorAll('.working-hours-hour-bg')).toHaveLength(24);
    expect(container.querySelector('.working-hours-hour-block')).toBeNull();
  });
});
