// The foundation in the real window: the command channel and its texts, argument decoding,
// writing an export, the page's security policy and navigation rules, refused facility
// calls, the window's geometry, the embedded fonts, and the flush on close.
import { execFileSync } from "node:child_process";
import {
  closeSync,
  constants,
  copyFileSync,
  existsSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readlinkSync,
  readSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { APP_BINARY, PAGE_ORIGIN, launchApp, useApp, waitFor, type App } from "./harness.ts";
import { colourCount, crop, decodePng } from "./png.ts";

const desk = useApp();

/** The application answers, i.e. it is alive and its main loop turns. */
async function expectAlive(app: App): Promise<void> {
  expect(await app.invoke("engine_status")).toEqual({ ok: true, value: { status: "off" } });
}

describe("the command channel", () => {
  it("rejects an unknown command with the shell's text, as a plain string", async () => {
    expect(await desk.app.invoke("engine_Status")).toEqual({
      ok: false,
      error: "Command engine_Status not found",
      type: "string",
      isError: false,
    });
  });

  it("answers engine_status with off, ignoring extra keys and missing arguments alike", async () => {
    const { app } = desk;
    for (const args of [undefined, {}, { verbose: true, modelId: 5, nested: { a: [1] } }]) {
      expect(await app.invoke("engine_status", args)).toEqual({ ok: true, value: { status: "off" } });
    }
  });

  it("refuses a facility operation outside the capability list, with a string, and keeps running", async () => {
    const { app } = desk;
    const refused: Array<[string, Record<string, unknown>]> = [
      ["plugin:process|exit", { code: 0 }],
      ["plugin:opener|open_path", { path: "/etc/passwd" }],
      ["plugin:opener|open_url", { url: "file:///etc/passwd" }],
      ["plugin:dialog|open", {}],
      ["plugin:fs|read_file", { path: "/etc/passwd" }],
    ];
    for (const [cmd, args] of refused) {
      const outcome = await app.invoke(cmd, args);
      expect(outcome.ok, cmd).toBe(false);
      if (!outcome.ok) {
        expect(outcome.type, cmd).toBe("string");
        expect(outcome.error.length, cmd).toBeGreaterThan(0);
      }
    }
    expect(app.appPids().length).toBe(1);
    await expectAlive(app);
  });
});

/** Reads a named pipe to its end, which lets a write into it finish. */
function drainFifo(fifo: string): void {
  const fd = openSync(fifo, "r");
  const buf = Buffer.alloc(64);
  while (readSync(fd, buf) > 0);
  closeSync(fd);
}

/**
 * Opens a named pipe for reading and reads it until a writer has written into it and closed
 * it, within `ms`: a write into the pipe (the application's `write_export`) waits until then.
 * Unlike `drainFifo`, it fails rather than blocks when no writer ever comes.
 */
async function releaseFifo(fifo: string, ms: number): Promise<void> {
  const fd = openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK);
  try {
    const buf = Buffer.alloc(64);
    let received = 0;
    await waitFor(`a write into ${path.basename(fifo)}`, ms, async () => {
      for (;;) {
        let n: number;
        try {
          n = readSync(fd, buf);
        } catch (err) {
          if ((err as NodeJS.ErrnoException).code === "EAGAIN") return false; // written to, not closed
          throw err;
        }
        if (n === 0) return received > 0; // no writer: before the write, or after it
        received += n;
      }
    });
  } finally {
    closeSync(fd);
  }
}

/**
 * A close hook of the page that holds the close until the test lets it go: it writes
 * `started`, then waits on the named pipe `gate` (see `releaseFifo`), then writes "ok" into
 * `target`.
 */
async function holdingCloseHook(app: App, files: { started: string; gate: string; target: string }): Promise<void> {
  execFileSync("mkfifo", [files.gate]);
  await app.execute(
    `const [started, gate, target] = arguments;
     window.__ardel.onBeforeClose(async () => {
       await window.__ardel.invoke("write_export", { path: started, data: [49] });
       await window.__ardel.invoke("write_export", { path: gate, data: [49] });
       await window.__ardel.invoke("write_export", { path: target, data: [111, 107] });
     });`,
    files.started,
    files.gate,
    files.target,
  );
}

describe("a reloaded page", () => {
  it("never receives, for a call of its own, the answer to a call of the page before it", async () => {
    const { app } = desk;
    // A write into a named pipe stays pending until the pipe is read: two calls whose answers
    // come when the test says so.
    const before = path.join(app.dirs.scratch, "before.fifo");
    const after = path.join(app.dirs.scratch, "after.fifo");
    execFileSync("mkfifo", [before, after]);
    const oldId = await app.execute<number>(
      `const channel = window.webkit.messageHandlers.ardel;
       const original = channel.postMessage;
       let id = -1;
       channel.postMessage = (m) => { id = JSON.parse(m).id; return original.call(channel, m); };
       void window.__ardel.invoke("write_export", { path: arguments[0], data: [1] }).catch(() => {});
       channel.postMessage = original;
       return id;`,
      before,
    );
    await app.execute("window.__old = true; location.reload();").catch(() => undefined);
    await waitFor("the page to load again", 20_000, () =>
      app.execute<boolean>("return document.readyState === 'complete' && !!window.__ardel && !window.__old;"),
    );
    // In one go (nothing of the page's own runs in between): calls until the next one would
    // take the old call's id, if that is within reach, then the call that stays pending.
    await app.execute(
      `const [oldId, target] = arguments;
       const channel = window.webkit.messageHandlers.ardel;
       const original = channel.postMessage;
       let last = -1;
       channel.postMessage = (m) => { last = JSON.parse(m).id; return original.call(channel, m); };
       void window.__ardel.invoke("engine_status");
       if (last < oldId && oldId - last < 10000) {
         while (last < oldId - 1) void window.__ardel.invoke("engine_status");
       }
       window.__outcome = "pending";
       window.__ardel.invoke("write_export", { path: target, data: [2] })
         .then((value) => { window.__outcome = { value }; }, (error) => { window.__outcome = { error }; });
       channel.postMessage = original;`,
      oldId,
      after,
    );
    // The bridge is frozen, but it parses every batch the shell hands it: note when the old
    // call's answer is among them.
    await app.execute(
      `const oldId = arguments[0];
       const parse = JSON.parse;
       JSON.parse = function (text, reviver) {
         const value = parse.call(this, text, reviver);
         if (Array.isArray(value) && value.some((m) => m && m.kind === "answer" && m.id === oldId)) {
           window.__oldAnswered = true;
         }
         return value;
       };`,
      oldId,
    );
    drainFifo(before);
    await waitFor("the old call's answer to reach the page", 10_000, () =>
      app.execute<boolean>("return window.__oldAnswered === true;"),
    );
    await expectAlive(app);
    expect(await app.execute("return window.__outcome;")).toBe("pending");
    drainFifo(after);
    await waitFor("the new call's answer", 10_000, async () => (await app.execute("return window.__outcome;")) !== "pending");
    expect(await app.execute("return window.__outcome;")).toEqual({ value: null });
  });
});

describe("write_export", () => {
  it("refuses a byte above 255 with the invalid-args text for data, and writes nothing", async () => {
    const { app } = desk;
    const target = path.join(app.dirs.scratch, "refus.txt");
    const outcome = await app.invoke("write_export", { path: target, data: [1, 256] });
    expect(outcome.ok).toBe(false);
    if (!outcome.ok) {
      expect(outcome.type).toBe("string");
      expect(outcome.error.startsWith("invalid args `data` for command `write_export`: ")).toBe(true);
      expect(outcome.error).toContain("256");
    }
    expect(existsSync(target)).toBe(false);
  });

  it("writes exactly the bytes, under an accented name and over a longer file", async () => {
    const { app } = desk;
    const bytes = [0, 1, 10, 13, 127, 128, 200, 255, 0xc3, 0xa9];
    const fresh = path.join(app.dirs.scratch, "Le Château — chapitre 1.txt");
    expect(await app.invoke("write_export", { path: fresh, data: bytes })).toEqual({ ok: true, value: null });
    expect([...readFileSync(fresh)]).toEqual(bytes);

    const existing = path.join(app.dirs.scratch, "ancien.txt");
    writeFileSync(existing, "un texte plus long que le nouveau");
    expect(await app.invoke("write_export", { path: existing, data: [65, 66] })).toEqual({ ok: true, value: null });
    expect(readFileSync(existing, "utf8")).toBe("AB");
  });

  it("reports a missing folder with the French sentence and the path as given", async () => {
    const { app } = desk;
    const target = path.join(app.dirs.scratch, "absent", "x.txt");
    const outcome = await app.invoke("write_export", { path: target, data: [1] });
    expect(outcome.ok).toBe(false);
    if (!outcome.ok) expect(outcome.error.startsWith(`écriture de ${target} : `)).toBe(true);
  });
});

describe("the page under the policy", () => {
  it("blocks an inline script added to the page while inline styles apply", async () => {
    const { app } = desk;
    const result = await app.session.executeAsync<{
      ran: boolean;
      violations: string[];
      styleElement: string;
      styleAttribute: string;
    }>(`
      const done = arguments[arguments.length - 1];
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true;";
      document.head.append(script);
      const style = document.createElement("style");
      style.textContent = "#probe-style { color: rgb(1, 2, 3); }";
      document.head.append(style);
      const probe = document.createElement("p");
      probe.id = "probe-style";
      probe.style.backgroundColor = "rgb(4, 5, 6)";
      probe.textContent = "style";
      document.body.append(probe);
      // The violation report is queued as a task: answer once the script's has come.
      const answer = () => {
        const cs = getComputedStyle(probe);
        done({ ran: window.__inlineRan === true, violations,
               styleElement: cs.color, styleAttribute: cs.backgroundColor });
      };
      if (violations.some((v) => v.startsWith("script-src"))) answer();
      else document.addEventListener("securitypolicyviolation", (e) => {
        if (e.violatedDirective.startsWith("script-src")) answer();
      });
    `);
    expect(result.ran).toBe(false);
    expect(result.violations.some((v) => v.startsWith("script-src"))).toBe(true);
    expect(result.styleElement).toBe("rgb(1, 2, 3)");
    expect(result.styleAttribute).toBe("rgb(4, 5, 6)");
  });

  it.each(["file:///etc/hostname", "data:text/html,<p>ailleurs</p>", "about:blank", "ardel://localhost", "ardel://autre/"])(
    "refuses a navigation of the page to %s and stays on the page",
    async (target) => {
      const { app } = desk;
      const start = await app.session.url();
      expect(start.startsWith(`${PAGE_ORIGIN}/`)).toBe(true);
      // The navigation's request to the shell and a command sent after it travel in order,
      // and so do the shell's answers: once the command is answered, the shell has decided.
      // A navigation it let through would already be unloading the page (its mark is set).
      const leaving = await app.session.executeAsync<boolean>(
        `const done = arguments[arguments.length - 1];
         window.__stay = 1;
         window.__leaving = false;
         window.addEventListener("beforeunload", () => { window.__leaving = true; });
         window.location.href = arguments[0];
         // After the task that starts the navigation.
         setTimeout(() => {
           window.__ardel.invoke("engine_status").then(() => done(window.__leaving), () => done(window.__leaving));
         }, 0);`,
        target,
      );
      expect(leaving).toBe(false);
      expect(await app.session.url()).toBe(start);
      expect(await app.execute("return window.__stay;")).toBe(1);
      await expectAlive(app);
    },
  );
});

describe("the opener's link clicks", () => {
  it("sends only new-window clicks on web, mail and telephone links to the system, and leaves the rest to the page", async () => {
    const { app } = desk;
    type Case = {
      name: string;
      href?: string;
      target?: string;
      ctrlKey?: boolean;
      shiftKey?: boolean;
      metaKey?: boolean;
      altKey?: boolean;
      button?: number;
      onInner?: boolean;
      handledByPage?: boolean;
      opens: string | null;
    };
    const cases: Case[] = [
      { name: "target _blank", href: "https://example.org/a", target: "_blank", opens: "https://example.org/a" },
      { name: "Ctrl held", href: "http://example.org/b", ctrlKey: true, opens: "http://example.org/b" },
      { name: "Shift held", href: "mailto:auteur@example.org", shiftKey: true, opens: "mailto:auteur@example.org" },
      { name: "telephone", href: "tel:+32470000000", target: "_blank", opens: "tel:+32470000000" },
      { name: "on an element inside the link", href: "https://example.org/c", target: "_blank", onInner: true, opens: "https://example.org/c" },
      { name: "same window", href: "https://example.org/d", opens: null },
      { name: "Meta held", href: "https://example.org/e", target: "_blank", metaKey: true, opens: null },
      { name: "Alt held", href: "https://example.org/f", target: "_blank", altKey: true, opens: null },
      { name: "not the primary button", href: "https://example.org/g", target: "_blank", button: 1, opens: null },
      { name: "already handled by the page", href: "https://example.org/h", target: "_blank", handledByPage: true, opens: null },
      { name: "no address", target: "_blank", opens: null },
      { name: "a file", href: "file:///etc/passwd", target: "_blank", opens: null },
      { name: "the page itself", href: "ardel://localhost/ailleurs", target: "_blank", opens: null },
      { name: "a script address", href: "javascript:void(0)", target: "_blank", opens: null },
    ];
    // The channel's messages are recorded instead of sent (nothing is launched), and a listener
    // registered after the shell's sees whether the click was cancelled, then stops whatever
    // navigation the click would start.
    const seen = await app.execute<Array<{ name: string; opened: string[]; cancelled: boolean }>>(
      `const cases = arguments[0];
       const channel = window.webkit.messageHandlers.ardel;
       const original = channel.postMessage;
       const sent = [];
       channel.postMessage = (m) => sent.push(JSON.parse(m));
       let cancelled = false;
       const after = (e) => { cancelled = e.defaultPrevented; e.preventDefault(); };
       window.addEventListener("click", after);
       const out = [];
       try {
         for (const c of cases) {
           sent.length = 0;
           const link = document.createElement("a");
           if (c.href) link.href = c.href;
           if (c.target) link.target = c.target;
           const inner = document.createElement("span");
           inner.textContent = "lien";
           link.append(inner);
           if (c.handledByPage) link.addEventListener("click", (e) => e.preventDefault());
           document.body.append(link);
           (c.onInner ? inner : link).dispatchEvent(new MouseEvent("click", {
             bubbles: true, cancelable: true, button: c.button ?? 0, ctrlKey: !!c.ctrlKey,
             shiftKey: !!c.shiftKey, metaKey: !!c.metaKey, altKey: !!c.altKey }));
           link.remove();
           out.push({ name: c.name,
                      opened: sent.filter((m) => m.cmd === "plugin:opener|open_url").map((m) => m.args.url),
                      cancelled: cancelled && !c.handledByPage });
         }
       } finally {
         window.removeEventListener("click", after);
         channel.postMessage = original;
       }
       return out;`,
      cases,
    );
    expect(seen).toEqual(
      cases.map((c) => ({ name: c.name, opened: c.opens ? [c.opens] : [], cancelled: c.opens !== null })),
    );
    await expectAlive(app);
  });
});

/**
 * Puts a wordmark of our own over the page, styled by the page's style sheet: the fonts are
 * checked whatever screen the workspace shows at the moment.
 */
async function showWordmark(app: App): Promise<void> {
  await app.execute(`
    const mark = document.createElement("div");
    mark.className = "wordmark";
    mark.id = "font-probe";
    mark.textContent = "ardel";
    // Opaque, above everything: what the page draws behind it (a caret, a fade) stays out.
    Object.assign(mark.style, { position: "fixed", top: "24px", right: "24px", zIndex: "1000", fontSize: "48px",
                                background: "#ffffff", color: "#000000", padding: "4px", transition: "none", animation: "none" });
    document.body.append(mark);
  `);
}

describe("the window", () => {
  /** The top-level X window whose name is the title, with its size. */
  function nativeWindows(): Array<{ name: string; width: number; height: number }> {
    const tree = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" });
    const out: Array<{ name: string; width: number; height: number }> = [];
    for (const m of tree.matchAll(/^\s+0x[0-9a-f]+ "([^"]*)":.*?\s(\d+)x(\d+)[+-]/gm)) {
      out.push({ name: m[1]!, width: Number(m[2]), height: Number(m[3]) });
    }
    return out;
  }

  it("opens at 1280×860 titled ardel, and will not shrink below 960×640", async () => {
    const { app } = desk;
    expect(await app.session.title()).toBe("ardel");
    const rect = await app.session.windowRect();
    expect([rect.width, rect.height]).toEqual([1280, 860]);
    expect(nativeWindows()).toContainEqual({ name: "ardel", width: 1280, height: 860 });

    await app.session.setWindowRect({ width: 400, height: 300 }).catch(() => undefined);
    const small = await waitFor("the window to settle", 5_000, async () => {
      const r = await app.session.windowRect();
      return r.width !== 1280 || r.height !== 860 ? r : undefined;
    });
    expect([small.width, small.height]).toEqual([960, 640]);
  });

  it("carries the compiled-in 32×32 window icon", async () => {
    const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
    const id = /^\s+(0x[0-9a-f]+) "ardel":.*\s1280x860[+-]/m.exec(tree)?.[1];
    expect(id).toBeDefined();
    const icon = execFileSync("xprop", ["-id", id!, "_NET_WM_ICON"], { encoding: "utf8" });
    expect(icon).toContain("Icon (32 x 32)");
  });

  it("renders the page with the embedded fonts", async () => {
    const { app } = desk;
    await showWordmark(app);
    const fonts = await app.session.executeAsync<{
      loaded: string[];
      wordmarkFamily: string;
      widths: Record<string, [number, number]>;
    }>(`
      const done = arguments[arguments.length - 1];
      (async () => {
        await document.fonts.ready;
        const measure = (family, text) => {
          const s = document.createElement("span");
          s.style.fontFamily = family;
          s.style.fontSize = "40px";
          s.style.whiteSpace = "pre";
          s.textContent = text;
          document.body.append(s);
          const w = s.getBoundingClientRect().width;
          s.remove();
          return w;
        };
        const text = "Écrire à l'œil nu : « déjà » Łódź";
        const widths = {};
        for (const family of ["Fraunces", "Inter"]) {
          await document.fonts.load("40px " + family, text);
          widths[family] = [measure(family + ", monospace", text), measure("monospace", text)];
        }
        const wordmark = document.getElementById("font-probe");
        done({
          loaded: [...document.fonts].filter((f) => f.status === "loaded")
            .map((f) => f.family.replace(/"/g, "")).sort(),
          wordmarkFamily: wordmark ? getComputedStyle(wordmark).fontFamily : "",
          widths,
        });
      })().catch((e) => done({ loaded: [], wordmarkFamily: String(e), widths: {} }));
    `);
    // Both subsets of both families came from the embedded files and decoded.
    expect(fonts.loaded).toEqual(["Fraunces", "Fraunces", "Inter", "Inter"]);
    expect(fonts.wordmarkFamily.split(",")[0]!.replace(/"/g, "").trim()).toBe("Fraunces");
    // Text set in each family is measured with that family's glyphs, not the fallback's.
    for (const [family, [own, fallback]] of Object.entries(fonts.widths)) {
      expect(own, family).not.toBeCloseTo(fallback, 0);
    }
  });

  it("shows the wordmark drawn in Fraunces on its screenshot", async () => {
    const { app } = desk;
    await showWordmark(app);
    const region = await app.execute<{ x: number; y: number; width: number; height: number }>(`
      const r = document.getElementById("font-probe").getBoundingClientRect();
      const k = window.devicePixelRatio;
      return { x: r.x * k, y: r.y * k, width: r.width * k, height: r.height * k };`);
    // The window's snapshot may lag the page by a frame on a busy machine: take the region
    // once two snapshots in a row agree.
    const stableRegion = () =>
      waitFor("the window to paint the probe", 10_000, async () => {
        const a = Buffer.from(crop(decodePng(await app.settledScreenshot()), region));
        const b = Buffer.from(crop(decodePng(await app.settledScreenshot()), region));
        return a.equals(b) ? a : undefined;
      });
    const probe = async (family: string) => {
      await app.execute("document.getElementById('font-probe').style.fontFamily = arguments[0];", family);
      return stableRegion();
    };
    const shown = await stableRegion();
    await app.screenshot("window");
    const fallback = await probe("serif");
    const again = await probe("");
    // Text is drawn there; the same face paints the same pixels, the fallback face others.
    expect(colourCount(shown)).toBeGreaterThan(8);
    expect(again.equals(shown)).toBe(true);
    expect(fallback.equals(shown)).toBe(false);
  });
});

/** The files of a held close hook, in the launch's scratch folder. */
function closeFiles(app: App): { started: string; gate: string; target: string } {
  return {
    started: path.join(app.dirs.scratch, "flush-started.txt"),
    gate: path.join(app.dirs.scratch, "flush-gate.fifo"),
    target: path.join(app.dirs.scratch, "flush.txt"),
  };
}

describe("closing the window", () => {
  it("waits for the page's flush hook before the application exits", async () => {
    const { app } = desk;
    const files = closeFiles(app);
    await holdingCloseHook(app, files);
    expect(existsSync(files.target)).toBe(false);
    // The driver goes with the window: its answer comes once the application has exited.
    const closing = app.session.closeWindow().catch(() => undefined);
    await waitFor("the hook to start", 10_000, async () => existsSync(files.started));
    // The hook is held: the application waits for it.
    expect(app.appPids().length).toBe(1);
    expect(existsSync(files.target)).toBe(false);
    await releaseFifo(files.gate, 10_000);
    await closing;
    await waitFor("the application to exit", 10_000, async () => app.appPids().length === 0);
    expect(readFileSync(files.target, "utf8")).toBe("ok");
  });

  it.each([
    ["SIGTERM", "SIGINT"],
    ["SIGINT", "SIGTERM"],
    ["SIGHUP", "SIGTERM"],
  ] as const)("takes the same path on %s, and a second request during the flush cuts nothing short", async (first, second) => {
    const { app } = desk;
    const files = closeFiles(app);
    await holdingCloseHook(app, files);
    const [pid] = app.appPids();
    expect(pid).toBeDefined();
    process.kill(pid!, first);
    await waitFor("the hook to start", 10_000, async () => existsSync(files.started));
    // The flush is held: both further requests come during it.
    process.kill(pid!, second);
    const closing = app.session.closeWindow().catch(() => undefined);
    expect(app.appPids()).toEqual([pid]);
    await releaseFifo(files.gate, 10_000);
    await closing;
    await waitFor("the application to exit", 10_000, async () => app.appPids().length === 0);
    expect(readFileSync(files.target, "utf8")).toBe("ok");
  });

  it("exits when a hook never settles, once the other hooks are done", async () => {
    const { app } = desk;
    const target = path.join(app.dirs.scratch, "flush.txt");
    await app.execute(
      `const target = arguments[0];
       // Kept reachable, so that only the shell's bound ends the wait.
       window.__ardel.onBeforeClose(() => (window.__never = new Promise(() => {})));
       window.__ardel.onBeforeClose(() => { throw "refus"; });
       window.__ardel.onBeforeClose(() => window.__ardel.invoke("write_export", { path: target, data: [111, 107] }));`,
      target,
    );
    const [pid] = app.appPids();
    process.kill(pid!, "SIGTERM");
    await waitFor("the application to exit", 10_000, async () => app.appPids().length === 0);
    expect(readFileSync(target, "utf8")).toBe("ok");
  });
});

describe("restarting", () => {
  it("goes through the exit path (the page's hook runs) and starts the program again", async () => {
    const { app } = desk;
    const target = path.join(app.dirs.scratch, "before-restart.txt");
    const [first] = app.appPids();
    expect(first).toBeDefined();
    await app.execute(
      `const target = arguments[0];
       window.__ardel.onBeforeClose(() => window.__ardel.invoke("write_export", { path: target, data: [114] }));`,
      target,
    );
    const outcome = await app.invoke("plugin:process|restart", {});
    expect(outcome).toEqual({ ok: true, value: null });
    // The old process ends after its exit path; a new one takes its place (in the same
    // process group, so the harness ends it with the rest).
    const next = await waitFor("the new process", 15_000, async () => {
      const pids = app.appPids();
      return !pids.includes(first!) && pids.length === 1 && pids[0];
    });
    expect(next).not.toBe(first);
    expect(readFileSync(target, "utf8")).toBe("r");
    const cmdline = readFileSync(`/proc/${next}/cmdline`, "utf8").split("\0").filter(Boolean);
    expect(cmdline.slice(1)).toEqual(["--automation"]);
  });

  it("starts the program that lies at its path now, after an update replaced the file", async () => {
    const folder = mkdtempSync(path.join(tmpdir(), "ardel-restart-"));
    const binary = path.join(folder, "ardel");
    copyFileSync(APP_BINARY, binary);
    const app = await launchApp({ binary });
    try {
      const [first] = app.appPids();
      // A new version put in place the way an installer does: written beside, renamed over.
      copyFileSync(APP_BINARY, `${binary}.new`);
      renameSync(`${binary}.new`, binary);
      expect(await app.invoke("plugin:process|restart", {})).toEqual({ ok: true, value: null });
      const next = await waitFor("the new process", 15_000, async () => {
        const pids = app.appPids();
        return !pids.includes(first!) && pids.length === 1 && pids[0];
      });
      expect(readlinkSync(`/proc/${next}/exe`)).toBe(binary);
    } finally {
      await app.close();
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
