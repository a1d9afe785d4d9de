import { useEffect, useRef, type RefObject } from "react";

/**
 * Closes an open popover on Escape or on a mouse-down outside it. A popover's own
 * toggle button carries `data-popover-toggle`, so its click toggles the popover
 * instead of closing it here and reopening it there.
 *
 * Returns the reference to attach to the popover's element.
 */
export function usePopoverDismiss<T extends HTMLElement = HTMLDivElement>(
  open: boolean,
  close: () => void,
): RefObject<T | null> {
  const ref = useRef<T | null>(null);
  const closeRef = useRef(close);
  closeRef.current = close;

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      // Other window-level listeners of the key still run; only ancestors stop hearing it.
      event.stopPropagation();
      closeRef.current();
    };
    const onMouseDown = (event: MouseEvent) => {
      const target = event.target;
      if (!(target instanceof Node)) return;
      if (ref.current?.contains(target)) return;
      if (target instanceof Element && target.closest("[data-popover-toggle]")) return;
      if (!(target instanceof Element) && target.parentElement?.closest("[data-popover-toggle]")) return;
      closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onMouseDown);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onMouseDown);
    };
  }, [open]);

  return ref;
}
