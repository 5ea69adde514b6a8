// A windowed list inside the pane's scroller: only the rows near the visible part are in the
// document, placed at offsets from their measured heights (an estimate until a row was seen), so a
// list of ten thousand cards costs as much as the few on screen.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";

export interface VirtualListProps<T> {
  items: readonly T[];
  itemKey: (item: T) => string;
  renderItem: (item: T, index: number) => ReactNode;
  /** A row's height before it has been measured (px). */
  estimate?: number;
  /** Space between rows (px). */
  gap?: number;
  /** How far beyond the visible part rows are kept (px). */
  overscan?: number;
  className?: string;
  "aria-label"?: string;
}

function scrollParent(element: HTMLElement): HTMLElement {
  const pane = element.closest<HTMLElement>("[data-pane-content]");
  if (pane) return pane;
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return document.documentElement;
}

/** The first index whose row ends below `y`. */
function firstEndingBelow(offsets: Float64Array, count: number, gap: number, y: number): number {
  let low = 0;
  let high = count;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (offsets[mid + 1] - gap > y) high = mid;
    else low = mid + 1;
  }
  return low;
}

export function VirtualList<T>({
  items,
  itemKey,
  renderItem,
  estimate = 120,
  gap = 10,
  overscan = 800,
  className,
  ...aria
}: VirtualListProps<T>) {
  const container = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  const [view, setView] = useState({ top: 0, height: 0 });

  const offsets = useMemo(() => {
    const out = new Float64Array(items.length + 1);
    let y = 0;
    for (let i = 0; i < items.length; i += 1) {
      out[i] = y;
      y += (heights.current.get(itemKey(items[i])) ?? estimate) + gap;
    }
    out[items.length] = y;
    return out;
    // `measured` stands for the heights map, which changes in place.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items, itemKey, estimate, gap, measured]);
  const total = Math.max(0, offsets[items.length] - gap);

  useLayoutEffect(() => {
    const element = container.current;
    if (!element) return;
    const scroller = scrollParent(element);
    const update = () => {
      const top = scroller.getBoundingClientRect().top - element.getBoundingClientRect().top;
      // A scroller without layout (tests) shows a window's worth.
      const height = scroller.clientHeight || window.innerHeight || 800;
      setView((previous) =>
        Math.abs(previous.top - top) < 1 && previous.height === height ? previous : { top, height },
      );
    };
    update();
    scroller.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    observer?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
      observer?.disconnect();
    };
  }, []);

  const rowObserver = useRef<ResizeObserver | null>(null);
  useEffect(() => () => rowObserver.current?.disconnect(), []);
  const measure = useCallback((element: HTMLElement | null) => {
    if (!element || typeof ResizeObserver === "undefined") return;
    if (!rowObserver.current) {
      rowObserver.current = new ResizeObserver((entries) => {
        let changed = false;
        for (const entry of entries) {
          const key = (entry.target as HTMLElement).dataset.virtualKey;
          if (key === undefined) continue;
          const height = (entry.target as HTMLElement).offsetHeight;
          if (height > 0 && heights.current.get(key) !== height) {
            heights.current.set(key, height);
            changed = true;
          }
        }
        if (changed) setMeasured((n) => n + 1);
      });
    }
    const observer = rowObserver.current;
    observer.observe(element);
    return () => observer.unobserve(element);
  }, []);

  const start = firstEndingBelow(offsets, items.length, gap, view.top - overscan);
  const end = Math.min(items.length, firstEndingBelow(offsets, items.length, gap, view.top + view.height + overscan) + 1);
  const rows: ReactNode[] = [];
  for (let i = start; i < end; i += 1) {
    const key = itemKey(items[i]);
    rows.push(
      <div
        key={key}
        ref={measure}
        data-virtual-key={key}
        data-virtual-index={i}
        role="listitem"
        className="absolute inset-x-0"
        style={{ top: offsets[i] }}
      >
        {renderItem(items[i], i)}
      </div>,
    );
  }
  return (
    <div ref={container} role="list" className={className} style={{ position: "relative", height: total }} {...aria}>
      {rows}
    </div>
  );
}
