// The manuscript editor in Chromium, on the built page in browser mode: French
// typography as typed with a real keyboard, the autosave and what it must never lose
// or misplace, versions, focus mode and the theme switch.
import { readFileSync } from "node:fs";
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness.ts";
import { NOVEL_MD } from "../paths.ts";

const b = useBrowser();
const STORE_KEY = "ardel:dev-store";
const NNBSP = "\u202F";
const NBSP = "\u00A0";
/** Past the autosave's 700 ms after the last keystroke. */
const PAST_AUTOSAVE_MS = 900;

function editor(page: Page): Locator {
  return page.locator(".manuscript[contenteditable=true]");
}

function row(page: Page, title: string): Locator {
  return page.locator("[data-node-id]").filter({ has: page.getByRole("button", { name: title, exact: true }) });
}

async function openChapter(page: Page, title: string): Promise<void> {
  await row(page, title).getByRole("button", { name: title, exact: true }).click();
}

/** The stored HTML of each node of the browser-mode repository, by title. */
async function storedContent(page: Page): Promise<Record<string, string>> {
  return page.evaluate((key) => {
    const data = JSON.parse(localStorage.getItem(key) ?? "{}");
    const out: Record<string, string> = {};
    for (const n of data.nodes ?? []) out[n.title] = n.content;
    return out;
  }, STORE_KEY);
}

/**
 * Stops the page's clock (opened with `clock: true`): from here on no timer fires, the
 * autosave's included, until the test moves the clock. It stops a second ahead, so that
 * a click before and a click after are never taken for a double click.
 */
async function holdClock(page: Page): Promise<void> {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

/** Waits until the stored HTML of a chapter is `html`. */
async function storedAs(page: Page, title: string, html: string): Promise<void> {
  await expect.poll(async () => (await storedContent(page))[title], { timeout: 10_000 }).toBe(html);
}

/** The editor's text, one line per block. */
async function editorText(page: Page): Promise<string> {
  return editor(page).evaluate((el) => [...el.children].map((c) => c.textContent).join("\n"));
}

/** A new manuscript from the welcome screen, with Chapitre 1 open and the caret in it. */
async function startManuscript(page: Page, extraChapters = 0): Promise<void> {
  await page.getByPlaceholder("Titre de votre roman").fill("Les Heures");
  await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
  await row(page, "Chapitre 1").waitFor();
  for (let i = 0; i < extraChapters; i++) {
    await page.getByRole("button", { name: "Ajouter un chapitre", exact: true }).last().click();
    const field = page.locator("[data-node-id] input");
    await field.waitFor();
    await field.press("Enter");
    await field.waitFor({ state: "detached" });
  }
  if (extraChapters > 0) await openChapter(page, "Chapitre 1");
  await editor(page).click();
}

describe("typing", () => {
  it("applies French typography, saves by itself, and keeps the narrow spaces across a reload", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    await expect
      .poll(() => page.locator(".manuscript p.is-editor-empty").getAttribute("data-placeholder"))
      .toBe("Commencez ici.");
    await b.screenshot(page, "editor-empty");

    await page.keyboard.type(`Il dit "bonjour" à l'aube... puis "(non)"`);
    await page.keyboard.press("Enter");
    await page.keyboard.type("- Oui....");
    await page.keyboard.press("Enter");
    await page.keyboard.type("- ");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("liste");
    const typed = [
      `Il dit «${NNBSP}bonjour${NNBSP}» à l’aube… puis «${NNBSP}(non)${NNBSP}»`,
      `—${NBSP}Oui….`,
      "- liste",
    ].join("\n");
    expect(await editorText(page)).toBe(typed);
    expect(await page.locator(".manuscript ul").count()).toBe(0);

    // The counter follows the saved text: "«", its narrow space and the word are one.
    await expect.poll(() => page.getByTestId("status-words").textContent()).toBe("10 mots");
    await expect.poll(async () => (await storedContent(page))["Chapitre 1"]).toContain(`«${NNBSP}bonjour${NNBSP}»`);
    await b.screenshot(page, "editor-typed");

    await page.reload();
    await editor(page).waitFor();
    expect(await editorText(page)).toBe(typed);
    expect(problems).toEqual([]);
  });

  it("applies the same rules to quotes, apostrophes and full stops typed with dead keys", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    // A dead key writes its character through a composition, as an input method does.
    const cdp = await page.context().newCDPSession(page);
    const dead = async (text: string) => {
      await cdp.send("Input.imeSetComposition", { text, selectionStart: text.length, selectionEnd: text.length });
      await cdp.send("Input.insertText", { text });
    };
    await page.keyboard.type("Il dit ");
    await dead('"');
    await page.keyboard.type("oui");
    await dead('"');
    await page.keyboard.type(" l");
    await dead("'");
    await page.keyboard.type("autre..");
    await dead(".");
    await expect.poll(() => editorText(page)).toBe(`Il dit «${NNBSP}oui${NNBSP}» l’autre…`);
    // A composition of several characters is left as it was written.
    await dead(' ""');
    await expect.poll(() => editorText(page)).toBe(`Il dit «${NNBSP}oui${NNBSP}» l’autre… ""`);
    expect(problems).toEqual([]);
  });

  it("types where the browser's caret went, even when the key comes before the editor hears of the move", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    await page.keyboard.type("Début.");
    await page.keyboard.press("Enter");
    await page.keyboard.type("Fin.");
    // The caret moved to the start and a quote typed in the same task, as a busy page runs
    // a key ahead of the selection change that Ctrl+Home queued.
    await editor(page).evaluate((el) => {
      getSelection()!.collapse(el.firstElementChild!.firstChild!, 0);
      document.execCommand("insertText", false, '"');
    });
    await page.keyboard.type(`Ici" `);
    expect(await editorText(page)).toBe(`«${NNBSP}Ici${NNBSP}» Début.\nFin.`);
    expect(problems).toEqual([]);
  });

  it("leaves the view where it is at a press in the text after a button had the focus, and selects the words dragged over", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    await paste(page, Array.from({ length: 80 }, (_, i) => `Paragraphe ${i + 1} : mot${i}a mot${i}b mot${i}c, assez long pour la page.`));
    // Where a drag must start and end to select `text`, scrolled to the middle of the view.
    // Blocks that come into view take their real height only at the next frame: the ends are
    // measured again, frame after frame, until two measures agree.
    const ends = (text: string) =>
      editor(page).evaluate(async (root, text) => {
        const frame = () => new Promise((done) => requestAnimationFrame(() => done(null)));
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
          const at = n.data.indexOf(text);
          if (at < 0) continue;
          const box = (i: number) => {
            const r = document.createRange();
            r.setStart(n!, i);
            r.setEnd(n!, i + 1);
            return r.getBoundingClientRect();
          };
          const view = root.closest(".manuscript-scroller")!;
          let previous = "";
          for (let tries = 0; tries < 100; tries++) {
            view.scrollTop += box(at).top - (view.getBoundingClientRect().top + view.clientHeight / 2);
            await frame();
            const first = box(at);
            const last = box(at + text.length - 1);
            const found = { from: { x: first.left + 1, y: first.top + first.height / 2 }, to: { x: last.right - 1, y: last.top + last.height / 2 } };
            if (JSON.stringify(found) === previous) return found;
            previous = JSON.stringify(found);
          }
          throw new Error(`the text never stopped moving: ${text}`);
        }
        throw new Error(`not in the editor: ${text}`);
      }, text);
    // Where the middle of the first letter of `text` is now, in the window.
    const top = (text: string) =>
      editor(page).evaluate((root, text) => {
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
          const at = n.data.indexOf(text);
          if (at < 0) continue;
          const r = document.createRange();
          r.setStart(n, at);
          r.setEnd(n, at + 1);
          const box = r.getBoundingClientRect();
          return box.top + box.height / 2;
        }
        throw new Error(`not in the editor: ${text}`);
      }, text);
    const drag = async ({ from, to }: Awaited<ReturnType<typeof ends>>) => {
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(to.x, to.y, { steps: 5 });
      await page.mouse.up();
    };
    await drag(await ends("mot9b mot9c"));
    expect(await page.evaluate(() => String(getSelection()))).toBe("mot9b mot9c");
    for (const button of ["sombre", "clair"]) {
      await page.getByRole("button", { name: button, exact: true }).click();
      const target = await ends("mot69b mot69c");
      await drag(target);
      // The words stay where the writer saw them (the browser may shift the scroll offset by
      // the height a block far above took meanwhile, and the view with it, so the offset alone
      // would not say whether the view moved).
      expect(Math.abs((await top("mot69b mot69c")) - target.from.y)).toBeLessThan(1);
      expect(await page.evaluate(() => String(getSelection()))).toBe("mot69b mot69c");
      await drag(await ends("mot9b mot9c"));
    }
    expect(problems).toEqual([]);
  });

  it("saves the last keystrokes when the page goes away within 700 ms of them", async () => {
    const { page, problems } = await b.open("/", { clock: true });
    await startManuscript(page);
    // The autosave never fires: only the page's departure can save the text.
    await holdClock(page);
    await page.keyboard.type("Juste avant de partir");
    await page.reload();
    await page.clock.resume();
    await editor(page).waitFor();
    expect(await editorText(page)).toBe("Juste avant de partir");
    expect(problems).toEqual([]);
  });

  it("puts the caret in the text from a click in the page's margin", async () => {
    const { page } = await b.open("/");
    await startManuscript(page);
    await page.keyboard.type("Une ligne.");
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    const sheet = (await page.locator("[data-tour=editor]").boundingBox())!;
    await page.mouse.click(sheet.x + sheet.width - 8, sheet.y + sheet.height - 8);
    expect(await editor(page).evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type(" Suite.");
    expect(await editorText(page)).toBe("Une ligne. Suite.");
  });

  it("puts the caret on the line beside a click in the side margin, without scrolling away", async () => {
    const { page } = await b.open("/");
    await startManuscript(page);
    const paragraphs = Array.from({ length: 60 }, (_, i) => `Paragraphe ${i + 1}, assez long pour la page.`);
    await paste(page, paragraphs);
    const scroller = page.locator(".manuscript-scroller");
    await scroller.evaluate((el) => (el.scrollTop = 0));
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    const sheet = (await page.locator("[data-tour=editor]").boundingBox())!;
    const line = (await editor(page).locator("p").nth(2).boundingBox())!;
    for (const [side, x] of [
      ["left", sheet.x + 6],
      ["right", sheet.x + sheet.width - 6],
    ] as const) {
      await page.mouse.click(x, line.y + line.height / 2);
      await page.keyboard.type(side === "left" ? "<" : ">");
      expect(await scroller.evaluate((el) => el.scrollTop)).toBe(0);
    }
    expect((await editorText(page)).split("\n")[2]).toBe(`<${paragraphs[2]}>`);
    // The focus is there as soon as the button goes down: a key pressed at once is not lost.
    const focusedAtOnce = await page.locator("[data-tour=editor]").evaluate((page) => {
      (document.activeElement as HTMLElement | null)?.blur();
      const box = page.getBoundingClientRect();
      const down = { bubbles: true, cancelable: true, button: 0, clientX: box.left + 6, clientY: box.top + 6 };
      page.dispatchEvent(new MouseEvent("mousedown", down));
      return document.activeElement === page.querySelector(".manuscript");
    });
    expect(focusedAtOnce).toBe(true);
  });
});

describe("saving around chapter changes", () => {
  it("keeps the last keystrokes of a chapter left within 700 ms, under that chapter only", async () => {
    const { page, problems } = await b.open("/", { clock: true });
    await startManuscript(page, 1);
    await holdClock(page);
    await page.keyboard.type("Premier jet");
    await openChapter(page, "Chapitre 2");
    await expect.poll(() => editorText(page)).toBe("");
    // Whatever the autosave still had waiting fires now, with Chapitre 2 open.
    await page.clock.runFor(PAST_AUTOSAVE_MS);
    await storedAs(page, "Chapitre 1", "<p>Premier jet</p>");
    const stored = await storedContent(page);
    expect(stored["Chapitre 1"]).toBe("<p>Premier jet</p>");
    expect(stored["Chapitre 2"]).toBe("");
    await openChapter(page, "Chapitre 1");
    await expect.poll(() => editorText(page)).toBe("Premier jet");
    expect(problems).toEqual([]);
  });

  it("never brings back the other chapter's text with Ctrl+Z right after switching", async () => {
    const { page } = await b.open("/", { clock: true });
    await startManuscript(page, 1);
    await holdClock(page);
    await page.keyboard.type("Texte du premier");
    await openChapter(page, "Chapitre 2");
    await editor(page).click();
    await page.keyboard.press("Control+z");
    await page.keyboard.press("Control+z");
    expect(await editorText(page)).toBe("");
    // An autosave of what the undo did would fire now.
    await page.clock.runFor(PAST_AUTOSAVE_MS);
    await storedAs(page, "Chapitre 1", "<p>Texte du premier</p>");
    const stored = await storedContent(page);
    expect(stored["Chapitre 2"]).toBe("");
    expect(stored["Chapitre 1"]).toBe("<p>Texte du premier</p>");
  });

  it("lists a version after a changed chapter is left, and restores it, keeping the current text", async () => {
    const { page, problems } = await b.open("/", { clock: true });
    await startManuscript(page, 1);
    await page.keyboard.type("Version une.");
    await storedAs(page, "Chapitre 1", "<p>Version une.</p>");
    await openChapter(page, "Chapitre 2");
    await openChapter(page, "Chapitre 1");
    await page.getByRole("button", { name: "versions", exact: true }).click();
    const cards = page.locator("aside[aria-label=Versions] button.card");
    await expect.poll(() => cards.count()).toBe(1);
    expect(await cards.first().textContent()).toMatch(/^\d\d\/\d\d \d\d:\d\d2 motsVersion une\.Restaurer$/);

    await holdClock(page);
    await editor(page).click();
    await page.keyboard.press("End");
    await page.keyboard.type(" Puis deux.");
    let question = "";
    page.once("dialog", (dialog) => {
      question = dialog.message();
      void dialog.accept();
    });
    await cards.first().click();
    await expect.poll(() => editorText(page)).toBe("Version une.");
    expect(question).toBe("Restaurer cette version ? Le texte actuel sera conservé comme nouvelle version.");
    // The text replaced by the restore, last keystrokes included, is now a version too.
    await expect.poll(() => cards.count()).toBe(2);
    expect(await cards.first().textContent()).toContain("Version une. Puis deux.");
    await b.screenshot(page, "editor-versions");
    // The keystrokes' autosave, had the restore left it waiting, would fire now.
    await page.clock.runFor(PAST_AUTOSAVE_MS);
    await storedAs(page, "Chapitre 1", "<p>Version une.</p>");
    // Nothing to undo: the restored text is a fresh start.
    await editor(page).click();
    await page.keyboard.press("Control+z");
    expect(await editorText(page)).toBe("Version une.");
    expect(problems).toEqual([]);
  });
});

describe("focus mode", () => {
  it("shows its timer and the words written since entering, and keeps the line at 38 % of the height", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    await page.keyboard.type("Avant le focus.");
    // Saved (the counter follows the saved text), so that it is not counted as written in focus.
    await expect.poll(() => page.getByTestId("status-words").textContent(), { timeout: 10_000 }).toBe("3 mots");
    await page.keyboard.press("Control+Enter");
    const overlay = page.getByTestId("focus-overlay");
    await overlay.waitFor();
    expect(await page.locator("footer[data-tour=statusbar]").count()).toBe(0);
    expect(await editorText(page)).toBe("Avant le focus.");
    expect(await overlay.textContent()).toBe("25:00écritureréinitialiser+0 motsquitter le focus");

    // A long chapter, typed at its end: the caret's line stays at 38 % of the scroller.
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press("Enter");
      await page.keyboard.type("un deux");
    }
    const caretOffLine = () =>
      page.evaluate(() => {
        const scroller = document.querySelector(".manuscript-scroller")!.getBoundingClientRect();
        const range = window.getSelection()!.getRangeAt(0);
        const rects = range.getClientRects();
        const box = rects.length ? rects[rects.length - 1] : range.getBoundingClientRect();
        return Math.abs(box.top - (scroller.top + 0.38 * scroller.height));
      });
    await expect.poll(caretOffLine).toBeLessThan(24);

    await expect.poll(() => page.getByTestId("focus-words").textContent(), { timeout: 5000 }).toBe("+80 mots");
    await page.getByRole("button", { name: "25:00" }).click();
    await page.mouse.move(640, 20);
    await expect.poll(() => page.getByTitle("Suspendre").textContent(), { timeout: 10_000 }).toMatch(/^24:5\d$/);
    await b.screenshot(page, "editor-focus");

    // The bar shows under the pointer, or when the keyboard reaches it; a button that
    // keeps the focus after a click does not hold it up once the pointer has gone.
    const bar = overlay.locator(".pop");
    const opacity = () => bar.evaluate((el) => getComputedStyle(el).opacity);
    await page.mouse.move(640, 500);
    await expect.poll(opacity).toBe("0");
    await editor(page).click();
    await page.keyboard.press("Shift+Tab");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("quitter le focus");
    await expect.poll(opacity).toBe("1");

    await editor(page).click();
    await page.keyboard.press("Escape");
    await overlay.waitFor({ state: "detached" });
    await page.locator("footer[data-tour=statusbar]").waitFor();
    expect(problems).toEqual([]);
  });
});

describe("themes", () => {
  it("switches between light and dark from the status bar", async () => {
    const { page } = await b.open("/");
    await startManuscript(page);
    await page.keyboard.type(`"Nuit", dit-elle.`);
    const theme = () => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
    expect(await theme()).toBe("light");
    await page.getByRole("button", { name: "sombre", exact: true }).click();
    expect(await theme()).toBe("dark");
    // The colours fade over .22s.
    await expect.poll(() => editor(page).evaluate((el) => getComputedStyle(el).color)).toBe("rgb(232, 226, 214)");
    await b.screenshot(page, "editor-dark");
    await page.getByRole("button", { name: "clair", exact: true }).click();
    expect(await theme()).toBe("light");
  });
});

// A real novel, read-only: its chapters are full-size manuscripts (5 000 words and more).
const NOVEL = NOVEL_MD;

/** The paragraphs of each "# " chapter of the novel, white space as an HTML parser leaves it. */
function novelChapters(): { title: string; paragraphs: string[] }[] {
  const chapters: { title: string; paragraphs: string[] }[] = [];
  for (const section of readFileSync(NOVEL, "utf8").split(/^# /m).slice(1)) {
    const [title, ...rest] = section.split("\n");
    const paragraphs = rest
      .join("\n")
      .split(/\n\s*\n/)
      .map((p) => p.replace(/[ \t\r\n\f]+/g, " ").trim())
      .filter((p) => p !== "");
    chapters.push({ title: title.trim(), paragraphs });
  }
  return chapters;
}

/** Words as the editor counts them: cut at each ordinary space, one space between blocks. */
function wordsOf(paragraphs: readonly string[]): number {
  return paragraphs.reduce((sum, p) => sum + p.split(" ").filter((w) => w !== "").length, 0);
}

const escapeHtml = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** Pastes paragraphs at the caret the way the system clipboard hands them to the page. */
async function paste(page: Page, paragraphs: readonly string[]): Promise<void> {
  await editor(page).evaluate(
    (el, { html, text }) => {
      const data = new DataTransfer();
      data.setData("text/html", html);
      data.setData("text/plain", text);
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    },
    { html: paragraphs.map((p) => `<p>${escapeHtml(p)}</p>`).join(""), text: paragraphs.join("\n\n") },
  );
}

describe("a full-size manuscript", () => {
  it("takes whole chapters, saves and reloads them, and types at their ends with every rule", { timeout: 120_000 }, async () => {
    const chapters = novelChapters().filter((c) => c.title.startsWith("Chapitre ")).slice(0, 3);
    expect(chapters.map((c) => c.title)).toEqual([
      "Chapitre I – La tempête",
      "Chapitre II – Au milieu du ressac",
      "Chapitre III – La pension Chairman à Auckland",
    ]);
    const { page, problems } = await b.open("/");
    await startManuscript(page, chapters.length - 1);
    const fr = (n: number) => `${n.toLocaleString("fr-BE")} mots`;

    // A pasted text keeps its straight quotes and full stops: the rules follow the keyboard.
    const pasted = chapters.map((c, i) => (i === 0 ? [...c.paragraphs, `Il dit "non"... c'est tout.`] : c.paragraphs));
    for (const [i, paragraphs] of pasted.entries()) {
      await openChapter(page, `Chapitre ${i + 1}`);
      await editor(page).click();
      await paste(page, paragraphs);
      await expect.poll(() => page.getByTestId("status-words").textContent(), { timeout: 10_000 }).toBe(fr(wordsOf(paragraphs)));
    }
    await expect
      .poll(async () => (await storedContent(page))["Chapitre 3"], { timeout: 10_000 })
      .toBe(pasted[2].map((p) => `<p>${escapeHtml(p)}</p>`).join(""));

    await page.reload();
    await openChapter(page, "Chapitre 1");
    await expect.poll(() => editor(page).locator("p").count(), { timeout: 10_000 }).toBe(pasted[0].length);
    expect(await editorText(page)).toBe(pasted[0].join("\n"));
    await b.screenshot(page, "editor-novel");

    // Typing at the end of the long chapter, then at its start.
    await editor(page).click();
    await page.keyboard.press("Control+End");
    await page.keyboard.press("Enter");
    await page.keyboard.type(`- Et l'île... "Nous verrons".`);
    await page.keyboard.press("Control+Home");
    await page.keyboard.type(`"Tempête" `);
    const first = `«${NNBSP}Tempête${NNBSP}» ${pasted[0][0]}`;
    const last = `—${NBSP}Et l’île… «${NNBSP}Nous verrons${NNBSP}».`;
    const typed = [first, ...pasted[0].slice(1), last];
    expect(await editorText(page)).toBe(typed.join("\n"));

    // Another chapter at once: the keystrokes go to the first one, under its name.
    await openChapter(page, "Chapitre 2");
    await expect.poll(() => editor(page).locator("p").count(), { timeout: 10_000 }).toBe(pasted[1].length);
    await expect
      .poll(async () => (await storedContent(page))["Chapitre 1"], { timeout: 10_000 })
      .toBe(typed.map((p) => `<p>${escapeHtml(p)}</p>`).join("").replaceAll(NBSP, "&nbsp;"));
    expect((await storedContent(page))["Chapitre 2"]).toBe(pasted[1].map((p) => `<p>${escapeHtml(p)}</p>`).join(""));
    await openChapter(page, "Chapitre 1");
    await expect.poll(() => page.getByTestId("status-words").textContent()).toBe(fr(wordsOf(typed)));
    expect(problems).toEqual([]);
  });
});

describe("the whole novel in one chapter", () => {
  // Every block that stands within a screen's height of the window, with whether it is held
  // (its layout skipped while far from the view) and its height.
  const blocksNearView = (page: Page) =>
    editor(page).evaluate((el) => {
      const near: { index: number; held: boolean; height: number }[] = [];
      [...el.children].forEach((child, index) => {
        const box = child.getBoundingClientRect();
        if (box.bottom > -innerHeight && box.top < 2 * innerHeight) {
          near.push({ index, held: getComputedStyle(child).contentVisibility === "hidden", height: box.height });
        }
      });
      return near;
    });
  const heldCount = (page: Page) =>
    editor(page).evaluate((el) => [...el.children].filter((c) => getComputedStyle(c).contentVisibility === "hidden").length);
  // Whether the caret's line is inside the window.
  const caretOnScreen = (page: Page) =>
    page.evaluate(() => {
      const box = getSelection()!.getRangeAt(0).getBoundingClientRect();
      return box.height > 0 && box.top >= 0 && box.bottom <= innerHeight;
    });
  const blockText = (page: Page, index: number) => editor(page).evaluate((el, i) => el.children[i].textContent ?? "", index);

  it("keeps the text near the view and the caret laid out, the heights of the others, and the keys' moves", { timeout: 120_000 }, async () => {
    const paragraphs = novelChapters().flatMap((c) => c.paragraphs);
    expect(paragraphs.length).toBeGreaterThan(3000);
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    await paste(page, paragraphs);
    await expect.poll(() => page.getByTestId("status-words").textContent(), { timeout: 20_000 }).toBe(
      `${wordsOf(paragraphs).toLocaleString("fr-BE")} mots`,
    );
    const scroller = page.locator(".manuscript-scroller");

    // The end and the start of the text, by the keyboard.
    await page.keyboard.press("Control+End");
    await page.keyboard.type("Fin.");
    expect(await blockText(page, paragraphs.length - 1)).toBe(`${paragraphs.at(-1)}Fin.`);
    await expect.poll(() => caretOnScreen(page)).toBe(true);
    await expect.poll(() => heldCount(page)).toBeGreaterThan(2000);
    expect((await blocksNearView(page)).filter((b) => b.held)).toEqual([]);
    await page.keyboard.press("Control+Home");
    await page.keyboard.type("Début ");
    expect(await blockText(page, 0)).toBe(`Début ${paragraphs[0]}`);
    await expect.poll(() => caretOnScreen(page)).toBe(true);

    // The middle of the text, scrolled to: laid out as soon as it shows, and a click there
    // puts the caret where it points.
    await scroller.evaluate((s) => (s.scrollTop = s.scrollHeight / 2));
    await expect.poll(async () => (await blocksNearView(page)).filter((b) => b.held)).toEqual([]);
    const shown = await blocksNearView(page);
    const target = await editor(page).evaluate((el) => {
      const hit = document.elementFromPoint(el.getBoundingClientRect().left + 40, innerHeight / 2);
      const block = [...el.children].find((c) => c.contains(hit));
      return block ? [...el.children].indexOf(block) : -1;
    });
    expect(target).toBeGreaterThan(1000);
    await page.mouse.click((await editor(page).boundingBox())!.x + 40, 430);
    await page.keyboard.type("@");
    expect(await blockText(page, target)).toContain("@");

    // The keys move the caret block after block, past what was held a moment before.
    for (let i = 0; i < 150; i++) await page.keyboard.press("ArrowDown");
    await page.keyboard.type("#");
    const below = await editor(page).evaluate((el) => [...el.children].findIndex((c) => c.textContent?.includes("#")));
    expect(below).toBeGreaterThan(target + 20);
    await expect.poll(() => caretOnScreen(page)).toBe(true);
    expect((await blocksNearView(page)).filter((b) => b.held)).toEqual([]);

    // Back at the start, the blocks seen in the middle keep the height they had on screen.
    await page.keyboard.press("Control+Home");
    await expect.poll(() => caretOnScreen(page)).toBe(true);
    const heights = await editor(page).evaluate(
      (el, indexes) => indexes.map((i) => ({ index: i, held: getComputedStyle(el.children[i]).contentVisibility === "hidden", height: el.children[i].getBoundingClientRect().height })),
      shown.map((s) => s.index),
    );
    expect(heights.filter((h) => !h.held)).toEqual([]);
    expect(heights.map((h) => h.height)).toEqual(shown.map((s) => s.height));
    expect(problems).toEqual([]);
  });
});
