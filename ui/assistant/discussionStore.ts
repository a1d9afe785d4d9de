// The chapter discussion: a conversation with the assistant about the open chapter. It lives
// only while the page runs and only for one chapter: opening another one starts afresh. Nothing
// of it is stored unless the writer keeps an answer as an idea or inserts it into the text.
import { create } from "zustand";
import { slotText, useAssistantStore, type AssistantStore } from "./assistantStore";
import type { Turn } from "./engineClient";

/** The request id and output slot of the discussion's answers. */
export const DISCUSSION = "discussion";
/** Most characters of the text before the cursor sent with a question. */
export const BEFORE_CURSOR_CHARS = 1200;
const ANSWER_TOKENS = 500;
const TEMPERATURE = 0.8;

export interface DiscussionState {
  /** The chapter the history belongs to. */
  nodeId: string | null;
  /** The conversation, oldest first. */
  history: Turn[];
  /** A question is on its way, from the moment it joins the history until its answer has come or failed. */
  asking: boolean;

  /** Follows the open chapter: another chapter starts an empty history. */
  attach(nodeId: string | null): void;
  /** Asks a question with the whole conversation so far; resolves once its answer has come or failed. */
  send(text: string, system: string): Promise<void>;
  /** Forgets the conversation. */
  reset(): void;
}

export function createDiscussionStore(assistant: AssistantStore) {
  return create<DiscussionState>()((set, get) => ({
    nodeId: null,
    history: [],
    asking: false,

    attach(nodeId) {
      if (nodeId !== get().nodeId) set({ nodeId, history: [] });
    },

    async send(text, system) {
      const question = text.trim();
      // One answer at a time, whoever is being answered.
      if (question === "" || get().asking || assistant.getState().generating !== null) return;
      const history: Turn[] = [...get().history, { role: "user", content: question }];
      set({ history, asking: true });
      try {
        await assistant.getState().generate(DISCUSSION, system, history, { temperature: TEMPERATURE, maxTokens: ANSWER_TOKENS });
        // Also what came before a failure; the failure itself shows as the assistant's error.
        const answer = slotText(assistant.getState().output, DISCUSSION).trim();
        if (answer === "") return;
        // Into the history as it is now: the writer may have opened another chapter meanwhile.
        set((s) => ({ history: [...s.history, { role: "assistant", content: answer }] }));
        assistant.getState().clearSlot(DISCUSSION);
      } finally {
        set({ asking: false });
      }
    },

    reset() {
      set({ history: [] });
      assistant.getState().clearSlot(DISCUSSION);
    },
  }));
}

export type DiscussionStore = ReturnType<typeof createDiscussionStore>;

/** The page's one discussion. */
export const useDiscussionStore: DiscussionStore = createDiscussionStore(useAssistantStore);

/**
 * The last `limit` characters of a text, never starting on the second half of a surrogate
 * pair: half a pair would make the whole request invalid text for the engine.
 */
export function lastChars(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let start = text.length - limit;
  const first = text.charCodeAt(start);
  if (first >= 0xdc00 && first <= 0xdfff) start += 1;
  return text.slice(start);
}
