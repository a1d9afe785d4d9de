// The self-updater's store: whether an update is ready to restart into, and which version.
// Nothing checks for updates yet, so the status stays "idle" and the status bar shows no
// update button.

import { create } from "zustand";

/** "idle" until an update is downloaded ("ready"); "restarting" while the restart runs. */
export type UpdateStatus = "idle" | "ready" | "restarting";

export interface UpdateState {
  status: UpdateStatus;
  /** The ready update's version; empty while none is ready. */
  version: string;
  /** Restarts into the ready update; does nothing unless one is ready. */
  restart(): Promise<void>;
}

export const useUpdateStore = create<UpdateState>()((_set, get) => ({
  status: "idle",
  version: "",

  async restart() {
    // Only a downloaded update is "ready", and nothing downloads one before updates are
    // checked for: until then there is nothing to restart into.
    if (get().status !== "ready") return;
  },
}));
