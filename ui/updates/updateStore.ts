// Self-updating, as the page drives it. The shell's updater checks the update server,
// verifies packages against the key built into the application and installs; this store
// decides when: a first check 30 s after start, then every 6 hours, a newer version
// downloaded in the background (on macOS also installed), and on the writer's click the
// work saved, the local engines stopped and the update installed.
//
//   idle ──check finds one──▶ ready ──restart()──▶ restarting ──failure──▶ ready
//
// A failed install is shown in the status bar (`error`), and once the engines were stopped
// for it, the engine's state is read again and the chosen model started as at start-up.
//
// Once an update is ready no further check runs until the next start.

import { create } from "zustand";
import { useAssistantStore } from "../assistant/assistantStore";
import { EngineClient } from "../assistant/engineClient";
import { errorMessage } from "../data/errorMessage";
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
  /** Why the last restart did not install the update; cleared by the next try. */
  error: string | null;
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
  /**
   * After an install that failed once the engines were stopped: reads the engine's state
   * again, so the assistant no longer counts on a server that is gone, and starts the chosen
   * model again as at start-up.
   */
  refreshEngine(): Promise<void>;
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
    refreshEngine: async () => {
      if (!useAssistantStore.getState().runtime) return;
      useAssistantStore.setState({ status: await EngineClient.status() });
      await useAssistantStore.getState().warmUp();
    },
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
      error: null,

      init() {
        if (!host.inDesktopShell() || initialised) return;
        initialised = true;
        setTimeout(() => void runCheck(), FIRST_CHECK_DELAY);
        setInterval(() => void runCheck(), CHECK_INTERVAL);
      },

      async restart() {
        if (get().status !== "ready") return;
        set({ status: "restarting", error: null });
        if (typeof document !== "undefined" && document.activeElement instanceof HTMLElement) {
          document.activeElement.blur();
        }
        await wait(RESTART_DELAY);
        let enginesStopped = false;
        try {
          // Nothing is installed unless the text is saved: the button promises it.
          await host.flushSnapshot();
          enginesStopped = true;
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
          set({ status: "ready", error: errorMessage(err) });
          // The engines are stopped and the application goes on: the assistant must not
          // count on servers that are gone.
          if (enginesStopped) {
            try {
              await host.refreshEngine();
            } catch (refreshErr) {
              host.warn(RESTART_WARNING, refreshErr);
            }
          }
        }
      },
    };
  });
}

export type UpdateStore = ReturnType<typeof createUpdateStore>;

/** The page's one update store. */
export const useUpdateStore: UpdateStore = createUpdateStore(shellUpdateHost());
