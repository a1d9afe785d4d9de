// The manuscript editor in the real window: text typed moments before the window closes
// is in the database when the application starts again. The autosave waits 700 ms after
// the last keystroke; the window closed before then leaves the save to the page's close
// hook, which the shell waits for before it exits.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { closeConnections } from "./webdriver.ts";
import { launchApp, waitFor, type App } from "./harness.ts";
import { click as clickText, drag, editorBlocks, heldTimers, holdTimers, selectionState, textEnds, until } from "./pageKit.ts";
import { NOVEL_MD } from "../paths.ts";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
/** The autosave's delay after the last keystroke. */
const AUTOSAVE_DELAY_MS = 700;

async function find(app: App, css: string): Promise<string> {
  return waitFor(`an element ${css}`, 15_000, async () => {
    const found = await app.session.send<Record<string, string>>("POST", "/element", {
      using: "css selector",
      value: css,
    });
    return found[ELEMENT];
  });
}

async function click(app: App, css: string): Promise<void> {
  await app.session.send("POST", `/element/${await find(app, css)}/click`);
}

async function typeInto(app: App, css: string, text: string): Promise<void> {
  await app.session.send("POST", `/element/${await find(app, css)}/value`, { text });
}

/** The application has exited: no process of it is left. */
async function closeAndWait(app: App): Promise<void> {
  await app.session.closeWindow().catch(() => undefined);
  await waitFor("the application to exit", 10_000, async () => app.appPids().length === 0);
}

/** The stored HTML of the manuscript's one chapter, read with SQLite's own shell. */
function chapterContent(db: string): string {
  return execFileSync("sqlite3", [db, "SELECT content FROM node WHERE kind = 'chapter';"], { encoding: "utf8" }).trim();
}

let config: string | null = null;
let open: App | null = null;

/** A fresh configuration folder (the one that holds the database) for the launches of a test. */
function sharedConfig(): { env: Record<string, string>; db: string } {
  config = mkdtempSync(path.join(tmpdir(), "ardel-editor-config-"));
  return { env: { XDG_CONFIG_HOME: config }, db: path.join(config, "digital.corvane.ardel", "ardel.db") };
}

/** Starts the application again on the folders of `env` and answers the open chapter's text. */
async function reopenedText(env: Record<string, string>): Promise<string> {
  open = await launchApp({ env });
  await find(open, ".manuscript[contenteditable=true]");
  return waitFor("the chapter's text", 15_000, () =>
    open!.execute<string>("return document.querySelector('.manuscript')?.textContent || undefined;"),
  );
}

/** Starts a manuscript from the first screen and puts the caret in its first chapter. */
async function startManuscript(app: App, title: string): Promise<void> {
  await typeInto(app, "input[placeholder='Titre de votre roman']", title);
  await click(app, "form button[type=submit]");
  await click(app, ".manuscript[contenteditable=true]");
}

afterEach(async () => {
  await open?.close();
  open = null;
  if (config) rmSync(config, { recursive: true, force: true });
  config = null;
  closeConnections();
});

describe("closing the window right after typing", () => {
  it("loses nothing: the text is in ardel.db and back in the editor after a restart", async () => {
    // Both launches share one configuration folder, the one that holds the database.
    const { env, db } = sharedConfig();

    open = await launchApp({ env });
    await startManuscript(open, "Fermeture");
    // The autosave's timers are held from here on, as a stopped clock would hold them: the
    // window closes within 700 ms of the last keystroke however slow the machine is.
    await holdTimers(open, AUTOSAVE_DELAY_MS);
    await typeInto(open, ".manuscript[contenteditable=true]", `Il dit "oui" juste avant`);
    // Waiting for its save, not saved yet: what follows is the close hook's doing.
    expect(await heldTimers(open)).toBeGreaterThan(0);
    expect(chapterContent(db)).toBe("");
    const shown = await open.execute<string>("return document.querySelector('.manuscript').textContent;");
    expect(shown).toBe("Il dit «\u202Foui\u202F» juste avant");
    await closeAndWait(open);
    await open.close();
    open = null;

    expect(existsSync(db)).toBe(true);
    expect(chapterContent(db)).toBe("<p>Il dit «\u202Foui\u202F» juste avant</p>");

    expect(await reopenedText(env)).toBe("Il dit «\u202Foui\u202F» juste avant");
    await open!.screenshot("editor-after-restart");
  });
});

describe("half of an emoji pasted into a chapter", () => {
  it("is kept with everything typed after it: in ardel.db and back in the editor after a restart", async () => {
    const { env, db } = sharedConfig();

    open = await launchApp({ env });
    await startManuscript(open, "Coupure");
    // Pasted as other software cuts it: the first half of U+1F600 alone.
    // Code units, since the driver's own JSON could not carry a lone surrogate.
    const pasted = await open.execute<number[]>(
      `const text = "casse " + String.fromCharCode(0xd83d) + " ici";
       const editor = document.querySelector(".manuscript");
       const data = new DataTransfer();
       data.setData("text/plain", text);
       editor.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
       const shown = editor.textContent;
       return Array.from({ length: shown.length }, (_, i) => shown.charCodeAt(i));`,
    );
    expect(pasted).toEqual([..."casse ", 0xd83d, ..." ici"].map((c) => (typeof c === "number" ? c : c.charCodeAt(0))));
    await typeInto(open, ".manuscript[contenteditable=true]", " et la suite");
    // Saved by the autosave, then closed.
    await waitFor("the chapter's save", 15_000, async () => chapterContent(db).includes("et la suite"));
    expect(await open.execute<string | null>(
      `return document.querySelector("[data-testid=save-notice]")?.textContent ?? null;`,
    )).toBeNull();
    await closeAndWait(open);
    await open.close();
    open = null;

    expect(chapterContent(db)).toBe("<p>casse \uFFFD ici et la suite</p>");
    expect(await reopenedText(env)).toBe("casse \uFFFD ici et la suite");
  });
});

describe("two windows on one database", () => {
  it("lose nothing: typed in A, then in B, the database holds B's text and A's is among the versions", async () => {
    const { env, db } = sharedConfig();
    const sql = (query: string) =>
      execFileSync("sqlite3", [db, query], { encoding: "utf8" }).split("\n").filter(Boolean);

    open = await launchApp({ env });
    const a = open;
    await startManuscript(a, "Deux fenêtres");
    const b = await launchApp({ env });
    try {
      // The second window opens the same chapter.
      await find(b, ".manuscript[contenteditable=true]");
      await typeInto(a, ".manuscript[contenteditable=true]", "Texte de A");
      await waitFor("A's save", 15_000, async () => chapterContent(db) === "<p>Texte de A</p>");
      await typeInto(b, ".manuscript[contenteditable=true]", "Texte de B");
      await waitFor("B's save", 15_000, async () => chapterContent(db) === "<p>Texte de B</p>");

      expect(sql("SELECT content FROM snapshot")).toEqual(["<p>Texte de A</p>"]);
      const notice = await waitFor("B's notice", 10_000, () =>
        b.execute<string | undefined>(`return document.querySelector("[data-testid=save-notice]")?.textContent;`),
      );
      expect(notice).toBe("une autre fenêtre avait modifié ce chapitre : son texte est gardé dans les versions");
      await b.screenshot("two-windows-notice");
    } finally {
      await b.close();
    }
  });
});

/** Pastes paragraphs at the caret the way the system clipboard hands them to the page. */
async function paste(app: App, paragraphs: readonly string[]): Promise<void> {
  const escape = (t: string) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  await app.execute(
    `const el = document.querySelector(".manuscript");
     const data = new DataTransfer();
     data.setData("text/html", arguments[0]);
     el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));`,
    paragraphs.map((p) => `<p>${escape(p)}</p>`).join(""),
  );
  await until("the pasted text", async () => (await editorBlocks(app)).length >= paragraphs.length, true, 30_000);
}

const scrollTop = (app: App) => app.execute<number>(`return document.querySelector(".manuscript-scroller").scrollTop;`);

describe("a press in the text after a button had the focus", () => {
  const paragraphs = Array.from({ length: 80 }, (_, i) => `Paragraphe ${i + 1} : mot${i}a mot${i}b mot${i}c, assez long pour la page.`);
  it.each([
    ["the status bar's theme button", "footer button", "sombre"],
    ["the status bar's versions button, which opens its panel", "footer button", "versions"],
  ])("leaves the view where it is and selects the words dragged over, after %s", async (_name, css, label) => {
    open = await launchApp();
    const app = open;
    await startManuscript(app, "Sans saut");
    await paste(app, paragraphs);

    // A selection near the top, then the focus on a button, then a drag far below it.
    const first = await textEnds(app, "mot9b mot9c");
    await drag(app, first.start, first.end);
    await until("the first selection", async () => (await selectionState(app)).text, "mot9b mot9c");
    await clickText(app, css, label);
    await until("the focus on the button", async () => (await selectionState(app)).editorFocused, false);
    const { start, end } = await textEnds(app, "mot69b mot69c");
    const before = await scrollTop(app);
    await drag(app, start, end);
    await until("the dragged selection", () => selectionState(app), { editorFocused: true, text: "mot69b mot69c" });
    expect(await scrollTop(app)).toBe(before);
  });
});

describe("the whole novel in one chapter", () => {
  it("lays out every block, and types at the end of the text", { timeout: 180_000 }, async () => {
    const paragraphs = readFileSync(NOVEL_MD, "utf8")
      .split(/^# .*$/m)
      .flatMap((section) => section.split(/\n\s*\n/))
      .map((p) => p.replace(/\s+/g, " ").trim())
      .filter((p) => p !== "");
    expect(paragraphs.length).toBeGreaterThan(3000);
    open = await launchApp();
    const app = open;
    await startManuscript(app, "Le roman entier");
    await paste(app, paragraphs);
    // WebKit types slowly in a text whose blocks are skipped or contained: none is.
    const skipped = await app.execute<number>(
      `return [...document.querySelector(".manuscript").children].filter((c) => {
         const style = getComputedStyle(c);
         return style.contentVisibility !== "visible" || style.contain !== "none";
       }).length;`,
    );
    expect(skipped).toBe(0);
    await app.session.send("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [
            { type: "keyDown", value: "\uE009" },
            { type: "keyDown", value: "\uE010" },
            { type: "keyUp", value: "\uE010" },
            { type: "keyUp", value: "\uE009" },
          ],
        },
      ],
    });
    await app.session.send("DELETE", "/actions");
    await typeInto(app, ".manuscript[contenteditable=true]", " Fin.");
    await until("the typed end", async () => (await editorBlocks(app)).at(-1), `${paragraphs.at(-1)} Fin.`, 30_000);
  });
});
