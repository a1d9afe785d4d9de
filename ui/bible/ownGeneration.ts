// One panel's own answer from the assistant. The panel waits for its own `generate` call,
// which resolves once its stream has ended (every piece of the answer has then come in), and
// reads its slot at that moment.

import type { Turn } from "../assistant/engineClient";
import { isStreaming, slotText, useAssistantStore, type GenerateOptions } from "../assistant/assistantStore";

export interface OwnRequest {
  id: string;
  system: string;
  messages: Turn[];
  options: GenerateOptions;
}

/**
 * Streams `request` through the assistant store. `onStarted` runs once the request is sent
 * (its slot emptied, so what it holds from then on is this answer). Answers the slot's text
 * when the stream has ended, or null when nothing was sent (no model to run, or one still
 * starting: the store's `error` then says which).
 */
export async function ownGeneration(request: OwnRequest, onStarted: () => void): Promise<string | null> {
  let started = false;
  const stop = useAssistantStore.subscribe((state) => {
    if (!started && isStreaming(state, request.id)) {
      started = true;
      onStarted();
    }
  });
  try {
    await useAssistantStore.getState().generate(request.id, request.system, request.messages, request.options);
  } finally {
    stop();
  }
  return started ? slotText(useAssistantStore.getState().output, request.id) : null;
}

/** Whether the store still streams under `id` (an earlier request of the same entry). */
export function streamingElsewhere(id: string): boolean {
  return isStreaming(useAssistantStore.getState(), id);
}
