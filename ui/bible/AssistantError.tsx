import { useEffect, useRef, type RefObject } from "react";
import { useAssistantStore } from "../assistant/assistantStore";

/** The assistant's last error under a panel (why nothing was sent, or how a stream broke), as text. */
export function AssistantError() {
  const error = useAssistantStore((s) => s.error);
  if (!error) return null;
  return (
    <p className="text-sm leading-relaxed whitespace-pre-wrap text-ink-70" role="status">
      {error}
    </p>
  );
}

/** Whether the component is still shown: an answer that comes back after it went is dropped. */
export function useMounted(): RefObject<boolean> {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
