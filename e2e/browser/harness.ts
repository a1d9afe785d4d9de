// What every browser test needs: Debian's Chromium driven by playwright-core (never a
// downloaded browser), the built page served the way the shell serves it, a fresh browser
// profile per test file and a fresh context per page, and screenshots under test-results/.
//
//   const b = useBrowser();               // in a describe or at the top of a test file
//   const { page, problems } = await b.open("/");
//   await b.screenshot(page, "start");
//
// A page opened with `clock: true` runs on Playwright's page clock: time flows as usual
// until a test pauses it (`page.clock.pauseAt`), then moves only when the test says so
// (`page.clock.runFor`), so a test can tell what happens before and after a delay.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { RESULTS } from "../paths.ts";
import { servePage, type PageServer } from "./pageServer.ts";

export const CHROMIUM = "/usr/bin/chromium";
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

/** Launches headless Chromium with a profile of its own (removed when it closes). */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

export interface OpenedPage {
  page: Page;
  context: BrowserContext;
  /** Script errors, console errors and policy violations seen so far, as text. */
  problems: string[];
}

export interface BrowserFixture {
  readonly server: PageServer;
  readonly browser: Browser;
  /**
   * Opens `route` of the page in a new context (no storage shared with other pages). The
   * guided tour counts as seen, so that it does not cover the page, unless `tour` is true.
   */
  open(
    route?: string,
    options?: { viewport?: { width: number; height: number }; clock?: boolean; tour?: boolean },
  ): Promise<OpenedPage>;
  /** Saves a PNG under test-results/browser/NAME.png, transitions finished, and answers its path. */
  screenshot(page: Page, name: string): Promise<string>;
}

/** Starts the page server and Chromium before the file's tests, stops both after them. */
export function useBrowser(): BrowserFixture {
  let server: PageServer | null = null;
  let browser: Browser | null = null;

  beforeAll(async () => {
    server = await servePage();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close(); // closes every context opened through `open`
    await server?.close();
  });

  return {
    get server() {
      if (!server) throw new Error("the page server starts in beforeAll");
      return server;
    },
    get browser() {
      if (!browser) throw new Error("the browser starts in beforeAll");
      return browser;
    },
    async open(route = "/", options = {}) {
      const context = await this.browser.newContext({
        viewport: options.viewport ?? { width: 1280, height: 860 },
        locale: "fr-FR",
      });
      if (!options.tour) await context.addInitScript(() => localStorage.setItem("ardel:guide-vu", "1"));
      const page = await context.newPage();
      if (options.clock) await page.clock.install();
      const problems: string[] = [];
      page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
      page.on("console", (msg) => {
        if (msg.type() === "error") problems.push(`console: ${msg.text()}`);
      });
      await page.goto(this.server.origin + route, { waitUntil: "load" });
      return { page, context, problems };
    },
    async screenshot(page, name) {
      const dir = path.join(RESULTS, "browser");
      mkdirSync(dir, { recursive: true });
      const file = path.join(dir, `${name}.png`);
      await page.screenshot({ path: file, fullPage: false, animations: "disabled" });
      return file;
    },
  };
}

/** The families Chromium really drew a node's text with (not what its style asked for). */
export async function renderedFonts(
  page: Page,
  selector: string,
): Promise<Array<{ familyName: string; isCustomFont: boolean; glyphCount: number }>> {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    if (!nodeId) throw new Error(`no element matches ${selector}`);
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    return fonts;
  } finally {
    await cdp.detach();
  }
}
