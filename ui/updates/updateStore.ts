// Self-updating, as the page drives it. The shell's updater checks the update server,
// verifies packages against the key built into the application and installs; this store
// decides when: a first check 30 s after start, then every 6 hours, a newer version
// downloaded in the background (on macOS also installed), and on the writer's click the
// work saved, the local engines stopped and the update installed.
//
//   idle ──check finds one──▶ ready ──restart()──▶ restarting ──failure──▶ ready
//
// Once an update is ready no further check runs until the next start.

import { create } from "zustand";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { inDesktopShell, invoke } from "../shell/ipc";
import { restart as restartProcess } from "../shell/process";
import { check, type Update } from "../shell/updater";
import { isMac } from "../widgets/platform";
import { CHECK_INTERVAL, FIRST_CHECK_DELAY, RESTART_DELAY } from "./updateTiming";

export { CHECK_INTERVAL, FIRST_CHECK_DELAY, RESTART_DELAY };

export const CHECK_WARNING = "mise à jour : vérification sans suite";
export const RESTART_WARNING = "mise à jour : redémarrage impossible";

export type UpdateStatus = "idle" | "ready" | "restarting";

export interface UpdateState {
  status: UpdateStatus;
  /** The ready update's version. */
  version: string | null;
  /** Starts the checks, once, and only inside the desktop shell. */
  init(): void;
  /** From "ready": saves, stops the engines and installs; back to "ready" if any step fails. */
  restart(): Promise<void>;
}

/** What the store needs from the rest of the page. */
export interface UpdateHost {
  inDesktopShell(): boolean;
  isMac: boolean;
  check(): Promise<Update | null>;
  /** Stores a version of the open chapter if it changed (pending keystrokes first). */
  flushSnapshot(): Promise<void>;
  /** Stops both local inference servers. */
  shutdownEngines(): Promise<unknown>;
  restartProcess(): Promise<void>;
  warn(message: string, error: unknown): void;
}

export function shellUpdateHost(): UpdateHost {
  return {
    inDesktopShell,
    isMac,
    check: () => check(),
    flushSnapshot: () => useManuscriptStore.getState().flushSnapshot(),
    shutdownEngines: () => invoke("engine_shutdown"),
    restartProcess: () => restartProcess(),
    warn: (message, error) => console.warn(message, error),
  };
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createUpdateStore(host: UpdateHost) {
  // The ready update's handle, whether a check is under way, and whether init ran.
  let ready: Update | null = null;
  let checking = false;
  let initialised = false;

  return create<UpdateState>()((set, get) => {
    const runCheck = async () => {
      if (checking || get().status !== "idle") return;
      checking = true;
      let found: Update | null = null;
      try {
        found = await host.check();
        if (!found) return;
        // The shell keeps the package for the later install.
        if (host.isMac) await found.downloadAndInstall();
        else await found.download();
        ready = found;
        set({ status: "ready", version: found.version });
      } catch (err) {
        host.warn(CHECK_WARNING, err);
        // The next check asks again: this offer and whatever it holds can go.
        if (found) void found.close().catch(() => undefined);
      } finally {
        checking = false;
      }
    };

    return {
      status: "idle",
      version: null,

      init() {
        if (!host.inDesktopShell() || initialised) return;
        initialised = true;
        setTimeout(() => void runCheck(), FIRST_CHECK_DELAY);
        setInterval(() => void runCheck(), CHECK_INTERVAL);
      },

      async restart() {
        if (get().status !== "ready") return;
        set({ status: "restarting" });
        if (typeof document !== "undefined" && document.activeElement instanceof HTMLElement) {
          document.activeElement.blur();
        }
        await wait(RESTART_DELAY);
        try {
          // Nothing is installed unless the text is saved: the button promises it.
          await host.flushSnapshot();
          try {
            await host.shutdownEngines();
          } catch {
            // Engines that cannot be stopped do not hold the update back.
          }
          if (host.isMac) await host.restartProcess();
          else if (ready) await ready.install();
          else throw new Error("aucune mise à jour prête");
        } catch (err) {
          host.warn(RESTART_WARNING, err);
          set({ status: "ready" });
        }
      },
    };
  });
}

export type UpdateStore = ReturnType<typeof createUpdateStore>;

/** The page's one update store. */
export const useUpdateStore: UpdateStore = createUpdateStore(shellUpdateHost());
