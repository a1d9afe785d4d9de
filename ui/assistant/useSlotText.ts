// The text of an output slot for a component that shows it while it streams in.
import { useCallback, useSyncExternalStore } from "react";
import { slotText, useAssistantStore } from "./assistantStore";

/**
 * The slot's text, redrawn at most once per frame of the screen. A local model can send its
 * pieces faster than the screen refreshes: drawing the answer once per piece would cost the
 * page far more than receiving it, for changes nobody sees.
 */
export function useSlotText(id: string): string {
  const subscribe = useCallback((redraw: () => void) => {
    let frame = 0;
    const unsubscribe = useAssistantStore.subscribe((state, previous) => {
      if (frame !== 0 || slotText(state.output, id) === slotText(previous.output, id)) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        redraw();
      });
    });
    return () => {
      unsubscribe();
      cancelAnimationFrame(frame);
    };
  }, [id]);
  return useSyncExternalStore(subscribe, () => slotText(useAssistantStore.getState().output, id));
}
