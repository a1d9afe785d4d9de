// Driving the page in the real window the way the writer does: elements found by what they
// show, clicks and typing through WebDriver's element commands, and pointer gestures (a drag
// that selects text, a press) through its input actions, at coordinates read in the page.
import { waitFor, type App } from "./harness.ts";

/** The key of an element reference in WebDriver's answers. */
export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** WebDriver's key codes. */
export const KEY = { enter: "\uE007", shift: "\uE008", end: "\uE010", home: "\uE011", left: "\uE012", right: "\uE014" } as const;

/** The first element that `xpath` finds, once there is one (20 s at most). */
export function xpathElement(app: App, what: string, xpath: string): Promise<string> {
  return waitFor(what, 20_000, async () => {
    const found = await app.session.send<Array<Record<string, string>>>("POST", "/elements", { using: "xpath", value: xpath });
    return found[0]?.[ELEMENT];
  });
}

/** Clicks the first element that `xpath` finds. */
export async function clickXPath(app: App, what: string, xpath: string): Promise<void> {
  await app.session.send("POST", `/element/${await xpathElement(app, what, xpath)}/click`);
}

/** Types `text` into the first element that `xpath` finds, at the end of what it holds. */
export async function typeXPath(app: App, what: string, xpath: string, text: string): Promise<void> {
  await app.session.send("POST", `/element/${await xpathElement(app, what, xpath)}/value`, { text });
}

/**
 * From here on, the page's timers of `ms` milliseconds never fire, as a stopped clock would
 * hold them (the autosave's, a field's pause): what is stored next is another path's doing.
 * `heldTimers` counts those asked for since.
 */
export function holdTimers(app: App, ms: number): Promise<unknown> {
  return app.execute(
    `const held = arguments[0];
     const schedule = window.setTimeout;
     window.__heldTimers = 0;
     window.setTimeout = function (handler, ms, ...rest) {
       if (ms === held) {
         window.__heldTimers += 1;
         return 0;
       }
       return schedule.call(window, handler, ms, ...rest);
     };`,
    ms,
  );
}

/** How many timers `holdTimers` held. */
export function heldTimers(app: App): Promise<number> {
  return app.execute<number>("return window.__heldTimers;");
}

export interface Point {
  x: number;
  y: number;
}

/**
 * Waits for the `nth` element (the first by default) matching `css` and, when given, whose
 * trimmed text is `text`, and answers its reference.
 */
export function element(app: App, css: string, text?: string, nth = 0): Promise<string> {
  return waitFor(`${css}${text === undefined ? "" : ` "${text}"`} #${nth}`, 15_000, async () => {
    const found = await app.execute<Record<string, string> | null>(
      `const [css, text, nth] = arguments;
       return [...document.querySelectorAll(css)].filter((e) => text === null || e.textContent.trim() === text)[nth] ?? null;`,
      css,
      text ?? null,
      nth,
    );
    return found?.[ELEMENT];
  });
}

export async function click(app: App, css: string, text?: string, nth = 0): Promise<void> {
  await app.session.send("POST", `/element/${await element(app, css, text, nth)}/click`);
}

/** Types into an element as keys (WebDriver's key codes included). */
export async function typeInto(app: App, css: string, text: string): Promise<void> {
  await app.session.send("POST", `/element/${await element(app, css)}/value`, { text });
}

/** The trimmed texts of every element matching `css`. */
export function texts(app: App, css: string): Promise<string[]> {
  return app.execute<string[]>(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());`, css);
}

/** Whether the first element matching `css` with this text is disabled (null when there is none). */
export function disabled(app: App, css: string, text: string): Promise<boolean | null> {
  return app.execute<boolean | null>(
    `const [css, text] = arguments;
     const el = [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === text);
     return el ? el.disabled : null;`,
    css,
    text,
  );
}

/** Polls until `probe` answers `expected` (compared as JSON); fails with the last answer. */
export async function until<T>(what: string, probe: () => Promise<T>, expected: T, ms = 15_000): Promise<void> {
  const want = JSON.stringify(expected);
  let last: T | undefined;
  try {
    await waitFor(what, ms, async () => {
      last = await probe();
      return JSON.stringify(last) === want;
    });
  } catch (err) {
    throw new Error(`${(err as Error).message}: last ${JSON.stringify(last)}, wanted ${want}`);
  }
}

async function perform(app: App, actions: unknown[]): Promise<void> {
  await app.session.send("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
  });
  await app.session.send("DELETE", "/actions");
}

const at = (p: Point) => ({ x: Math.round(p.x), y: Math.round(p.y), origin: "viewport" });

/** Presses the mouse at `from`, moves it to `to` and releases it: a selection by drag. */
export function drag(app: App, from: Point, to: Point): Promise<void> {
  return perform(app, [
    { type: "pointerMove", duration: 0, ...at(from) },
    { type: "pointerDown", button: 0 },
    { type: "pointerMove", duration: 150, ...at(to) },
    { type: "pointerUp", button: 0 },
  ]);
}

/** A click of the mouse at a point of the window. */
export function clickAt(app: App, p: Point): Promise<void> {
  return perform(app, [
    { type: "pointerMove", duration: 0, ...at(p) },
    { type: "pointerDown", button: 0 },
    { type: "pointerUp", button: 0 },
  ]);
}

/** Moves the mouse over a point of the window. */
export function hover(app: App, p: Point): Promise<void> {
  return perform(app, [{ type: "pointerMove", duration: 0, ...at(p) }]);
}

/** The middle of the first element matching `css` with this text, in window coordinates. */
export async function centreOf(app: App, css: string, text?: string): Promise<Point> {
  const ref = await element(app, css, text);
  return app.execute<Point>(
    `const r = arguments[0].getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    { [ELEMENT]: ref },
  );
}

/**
 * Where a drag must start and end to select `text` in the manuscript editor: inside its first
 * character, near the left, and inside its last one, near the right (scrolled to the middle of
 * the editor's page first).
 */
export function textEnds(app: App, text: string): Promise<{ start: Point; end: Point }> {
  return app.execute<{ start: Point; end: Point }>(
    `const text = arguments[0];
     const root = document.querySelector(".manuscript");
     const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       const at = n.data.indexOf(text);
       if (at < 0) continue;
       const box = (i) => { const r = document.createRange(); r.setStart(n, i); r.setEnd(n, i + 1); return r.getBoundingClientRect(); };
       const scroller = root.closest(".manuscript-scroller");
       if (scroller) {
         const view = scroller.getBoundingClientRect(), mark = box(at + text.length - 1);
         scroller.scrollTop += mark.top + mark.height / 2 - (view.top + view.height / 2);
       }
       const first = box(at), last = box(at + text.length - 1);
       return { start: { x: first.left + 1, y: first.top + first.height / 2 }, end: { x: last.right - 1, y: last.top + last.height / 2 } };
     }
     throw new Error("not in the editor: " + text);`,
    text,
  );
}

/** The editor's blocks' texts, one per paragraph. */
export function editorBlocks(app: App): Promise<string[]> {
  return app.execute<string[]>(`return [...document.querySelector(".manuscript").children].map((c) => c.textContent);`);
}

/** What the window's selection holds, and whether the editor has the focus. */
export function selectionState(app: App): Promise<{ text: string; editorFocused: boolean }> {
  return app.execute(
    `return { text: String(window.getSelection()), editorFocused: document.activeElement === document.querySelector(".manuscript") };`,
  );
}
