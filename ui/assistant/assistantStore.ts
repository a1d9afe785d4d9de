// The assistant's store. For now it holds only whether the local engine's executable is
// present (`runtime`), which the status bar reads to offer the chapter discussion; nothing
// sets it yet, so the discussion stays hidden until the assistant is built on it.

import { create } from "zustand";

export interface AssistantState {
  /** The local inference server's executable is present on this machine. */
  runtime: boolean;
}

export const useAssistantStore = create<AssistantState>()(() => ({
  runtime: false,
}));
