// When the page checks for updates and what a restart does around the install, against a
// fake shell that answers the updater's calls the way the native side does. Timers are
// faked: every delay below is the store's own constant.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAssistantStore } from "../assistant/assistantStore";
import type { ModelEntry } from "../assistant/engineClient";
import { useFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import {
  CHECK_INTERVAL,
  CHECK_WARNING,
  FIRST_CHECK_DELAY,
  RESTART_DELAY,
  RESTART_WARNING,
  createUpdateStore,
  shellUpdateHost,
  type UpdateHost,
} from "./updateStore";

const installShell = useFakeShell();
const OFFER = { rid: 4, version: "0.1.8", currentVersion: "0.1.7", date: null, body: null };

let shell: FakeShell;
let steps: string[];
let warnings: Array<[string, unknown]>;

/** The shell's own host, with the platform and the flush under the test's control. */
function host(overrides: Partial<UpdateHost> = {}): UpdateHost {
  return {
    ...shellUpdateHost(),
    isMac: false,
    flushSnapshot: async () => {
      steps.push("flush");
    },
    warn: (message, error) => warnings.push([message, error]),
    ...overrides,
  };
}

/** Calls to the shell after the checks' own, by name. */
const called = () => shell.calls.map((c) => c.cmd);
const checks = () => called().filter((c) => c === "plugin:updater|check").length;

beforeEach(() => {
  vi.useFakeTimers();
  steps = [];
  warnings = [];
  shell = installShell()
    .on("plugin:updater|check", () => OFFER)
    .on("plugin:updater|download", () => {
      steps.push("download");
      return null;
    })
    .on("plugin:updater|download_and_install", () => {
      steps.push("download_and_install");
      return null;
    })
    .on("plugin:updater|install", () => {
      steps.push("install");
      return null;
    })
    .on("plugin:resources|close", () => null)
    .on("plugin:process|restart", () => {
      steps.push("process restart");
      return null;
    })
    .on("engine_shutdown", () => {
      steps.push("engine_shutdown");
      return null;
    });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the checks", () => {
  it("start no timer in browser mode, and the status stays idle", async () => {
    const store = createUpdateStore(host({ inDesktopShell: () => false }));
    store.getState().init();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL);
    expect(store.getState().status).toBe("idle");
    expect(shell.calls).toEqual([]);
  });

  it("start once however often init runs: one timeout and one interval", () => {
    const store = createUpdateStore(host());
    store.getState().init();
    store.getState().init();
    expect(vi.getTimerCount()).toBe(2);
  });

  it("run first after 30 s, then every 6 h from init whatever the first found", async () => {
    shell.on("plugin:updater|check", () => null);
    const store = createUpdateStore(host());
    store.getState().init();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY - 1);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL - FIRST_CHECK_DELAY - 1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(2);
    // No update: nothing changes and nothing is downloaded.
    expect(store.getState()).toMatchObject({ status: "idle", version: null });
    expect(steps).toEqual([]);
    expect(warnings).toEqual([]);
  });

  it.each([
    [false, "download"],
    [true, "download_and_install"],
  ])("make a newer version ready (macOS %s: %s)", async (mac, operation) => {
    const store = createUpdateStore(host({ isMac: mac }));
    store.getState().init();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY);
    expect(store.getState()).toMatchObject({ status: "ready", version: "0.1.8" });
    expect(shell.calls).toContainEqual({ cmd: `plugin:updater|${operation}`, args: { rid: 4 } });
    expect(steps).toEqual([operation]);
    // Ready: no further check runs.
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL * 2);
    expect(checks()).toBe(1);
  });

  it("log a failure and try again 6 h later, not sooner", async () => {
    shell.on("plugin:updater|download", () => {
      throw "mise à jour refusée : la signature ne correspond pas au paquet";
    });
    const store = createUpdateStore(host());
    store.getState().init();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY);
    expect(warnings).toEqual([[CHECK_WARNING, "mise à jour refusée : la signature ne correspond pas au paquet"]]);
    expect(store.getState()).toMatchObject({ status: "idle", version: null });
    // The refused offer is let go.
    expect(shell.calls).toContainEqual({ cmd: "plugin:resources|close", args: { rid: 4 } });
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL - FIRST_CHECK_DELAY - 1);
    expect(checks()).toBe(1);
    shell.on("plugin:updater|download", () => null);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(2);
    expect(store.getState().status).toBe("ready");
  });

  it("never overlap: a tick during a slow download does nothing", async () => {
    let finish: (v: null) => void = () => {};
    shell.on("plugin:updater|download", () => new Promise<null>((resolve) => (finish = resolve)));
    const store = createUpdateStore(host());
    store.getState().init();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL);
    expect(checks()).toBe(1);
    finish(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().status).toBe("ready");
  });
});

describe("the restart", () => {
  async function readyStore(overrides: Partial<UpdateHost> = {}) {
    const store = createUpdateStore(host(overrides));
    store.getState().init();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY);
    expect(store.getState().status).toBe("ready");
    steps = [];
    return store;
  }

  it("does nothing while idle or already restarting", async () => {
    const idle = createUpdateStore(host());
    await idle.getState().restart();
    expect(idle.getState().status).toBe("idle");

    const store = await readyStore();
    void store.getState().restart();
    expect(store.getState().status).toBe("restarting");
    await store.getState().restart(); // the second click
    await vi.advanceTimersByTimeAsync(RESTART_DELAY);
    expect(steps).toEqual(["flush", "engine_shutdown", "install"]);
  });

  it("waits, saves, stops the engines and installs the update, in that order", async () => {
    const store = await readyStore();
    const field = document.createElement("input");
    document.body.append(field);
    field.focus();
    const done = store.getState().restart();
    expect(store.getState().status).toBe("restarting");
    expect(document.activeElement).not.toBe(field);
    await vi.advanceTimersByTimeAsync(RESTART_DELAY - 1);
    expect(steps).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(steps).toEqual(["flush", "engine_shutdown", "install"]);
    expect(shell.calls).toContainEqual({ cmd: "plugin:updater|install", args: { rid: 4 } });
    expect(warnings).toEqual([]);
    field.remove();
  });

  it("on macOS restarts the process: the update is already installed", async () => {
    const store = await readyStore({ isMac: true });
    const done = store.getState().restart();
    await vi.advanceTimersByTimeAsync(RESTART_DELAY);
    await done;
    expect(steps).toEqual(["flush", "engine_shutdown", "process restart"]);
  });

  it("installs even when the engines cannot be stopped", async () => {
    shell.on("engine_shutdown", () => {
      throw "le moteur ne répond pas";
    });
    const store = await readyStore();
    const done = store.getState().restart();
    await vi.advanceTimersByTimeAsync(RESTART_DELAY);
    await done;
    expect(steps).toEqual(["flush", "install"]);
    expect(warnings).toEqual([]);
  });

  it("returns to ready when the install fails, and can be tried again", async () => {
    shell.on("plugin:updater|install", () => {
      throw "installation de la mise à jour impossible : Permission denied";
    });
    const store = await readyStore();
    const done = store.getState().restart();
    await vi.advanceTimersByTimeAsync(RESTART_DELAY);
    await done;
    expect(warnings).toEqual([[RESTART_WARNING, "installation de la mise à jour impossible : Permission denied"]]);
    expect(store.getState()).toMatchObject({ status: "ready", version: "0.1.8" });

    shell.on("plugin:updater|install", () => {
      steps.push("install");
      return null;
    });
    steps = [];
    const again = store.getState().restart();
    await vi.advanceTimersByTimeAsync(RESTART_DELAY);
    await again;
    expect(steps).toEqual(["flush", "engine_shutdown", "install"]);
  });

  it("after a failed install shows why, reads the engine's state again and starts the chosen model as at start-up", async () => {
    const model: ModelEntry = {
      id: "ministral-8b",
      label: "Ministral 8B",
      repo: "r",
      file: "f.gguf",
      profile: "standard",
      approxGb: 5,
      installed: true,
      recommended: true,
      partialBytes: 0,
      sizeBytes: 5,
    };
    const initial = useAssistantStore.getState();
    // The assistant had its model running when the restart stopped the engines.
    useAssistantStore.setState({ runtime: true, models: [model], status: { status: "running", modelId: model.id } });
    shell
      .on("plugin:updater|install", () => {
        throw "installation de la mise à jour impossible : remplacement de /opt/ardel/ardel : Permission denied";
      })
      .on("engine_status", () => {
        steps.push("engine_status");
        return { status: "off" };
      })
      .on("engine_start", (args) => {
        steps.push(`engine_start ${String(args?.modelId)}`);
        return { status: "starting", modelId: args?.modelId };
      });
    try {
      const store = await readyStore();
      const done = store.getState().restart();
      await vi.advanceTimersByTimeAsync(RESTART_DELAY);
      await done;
      expect(steps).toEqual(["flush", "engine_shutdown", "engine_status", "engine_start ministral-8b"]);
      expect(store.getState()).toMatchObject({
        status: "ready",
        error: "installation de la mise à jour impossible : remplacement de /opt/ardel/ardel : Permission denied",
      });
      expect(useAssistantStore.getState().status).toEqual({ status: "starting", modelId: "ministral-8b" });

      // The next try clears the notice.
      void store.getState().restart();
      expect(store.getState()).toMatchObject({ status: "restarting", error: null });
      await vi.advanceTimersByTimeAsync(RESTART_DELAY);
    } finally {
      useAssistantStore.setState(initial, true);
    }
  });

  it("reads no engine state when the install failed before the engines were stopped", async () => {
    const initial = useAssistantStore.getState();
    useAssistantStore.setState({ runtime: true });
    shell.on("engine_status", () => {
      steps.push("engine_status");
      return { status: "off" };
    });
    try {
      const store = await readyStore({
        flushSnapshot: async () => {
          throw "enregistrement impossible : disque plein";
        },
      });
      const done = store.getState().restart();
      await vi.advanceTimersByTimeAsync(RESTART_DELAY);
      await done;
      expect(steps).toEqual([]);
      expect(store.getState().error).toBe("enregistrement impossible : disque plein");
    } finally {
      useAssistantStore.setState(initial, true);
    }
  });

  it("installs nothing and stops no engine when the text cannot be saved", async () => {
    const store = await readyStore({
      flushSnapshot: async () => {
        throw "enregistrement impossible : disque plein";
      },
    });
    const done = store.getState().restart();
    await vi.advanceTimersByTimeAsync(RESTART_DELAY);
    await done;
    expect(steps).toEqual([]);
    expect(called()).not.toContain("plugin:updater|install");
    expect(called()).not.toContain("engine_shutdown");
    expect(warnings).toEqual([[RESTART_WARNING, "enregistrement impossible : disque plein"]]);
    expect(store.getState().status).toBe("ready");
  });
});
