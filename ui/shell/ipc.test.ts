import { describe, expect, it, vi } from "vitest";
import { useFakeShell } from "./testing/fakeShell";
import { NO_SHELL, inDesktopShell, invoke, listen, onBeforeClose } from "./ipc";

const shell = useFakeShell();

describe("inDesktopShell", () => {
  it("follows the presence of the bridge on the window", () => {
    expect(inDesktopShell()).toBe(false);
    shell();
    expect(inDesktopShell()).toBe(true);
    delete window.__ardel;
    expect(inDesktopShell()).toBe(false);
  });
});

describe("invoke", () => {
  it("passes the name and the argument object, and resolves with the answer", async () => {
    const fake = shell().on("engine_status", () => ({ status: "off" }));
    await expect(invoke("engine_status")).resolves.toEqual({ status: "off" });
    await invoke("engine_status", { extra: 1 });
    expect(fake.calls).toEqual([
      { cmd: "engine_status", args: {} },
      { cmd: "engine_status", args: { extra: 1 } },
    ]);
  });

  it("rejects with the shell's text itself, not an Error", async () => {
    shell();
    const err = await invoke("engine_Status").catch((e: unknown) => e);
    expect(err).toBe("Command engine_Status not found");
  });

  it("rejects with a French text outside the shell, without throwing", async () => {
    const call = invoke("engine_status");
    await expect(call).rejects.toBe(NO_SHELL);
  });

  it("looks the bridge up at each call", async () => {
    shell().on("a", () => 1);
    await expect(invoke("a")).resolves.toBe(1);
    delete window.__ardel;
    shell().on("a", () => 2);
    await expect(invoke("a")).resolves.toBe(2);
  });
});

describe("listen", () => {
  it("delivers payloads until removed, and removing twice is harmless", async () => {
    const fake = shell();
    const seen: unknown[] = [];
    const stop = await listen("engine://status", (p) => seen.push(p));
    fake.emit("engine://status", { status: "starting" });
    fake.emit("engine://download", { received: 1 });
    expect(fake.listenerCount("engine://status")).toBe(1);
    await stop();
    await stop();
    fake.emit("engine://status", { status: "off" });
    expect(seen).toEqual([{ status: "starting" }]);
    expect(fake.listenerCount("engine://status")).toBe(0);
  });

  it("rejects with a text outside the shell", async () => {
    await expect(listen("engine://status", () => {})).rejects.toBe(NO_SHELL);
  });
});

describe("onBeforeClose", () => {
  it("hands the hook to the shell, which waits for it", async () => {
    const fake = shell();
    let flushed = false;
    const off = onBeforeClose(async () => {
      await new Promise((r) => setTimeout(r, 5));
      flushed = true;
    });
    await fake.close();
    expect(flushed).toBe(true);
    flushed = false;
    off();
    await fake.close();
    expect(flushed).toBe(false);
  });

  it("in a browser runs the hook when the page goes away for good, not when it is cached", async () => {
    const hook = vi.fn();
    const off = onBeforeClose(hook);
    window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: true }));
    await Promise.resolve();
    expect(hook).not.toHaveBeenCalled();
    window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: false }));
    await vi.waitFor(() => expect(hook).toHaveBeenCalledTimes(1));
    off();
    window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: false }));
    await Promise.resolve();
    await Promise.resolve();
    expect(hook).toHaveBeenCalledTimes(1);
  });
});
