// A link in the manuscript, clicked in the real window, reaches the system's handler once:
// the test build writes each address it would hand over to a file instead of launching.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { closeConnections } from "./webdriver.ts";
import { launchApp, waitFor, type App } from "./harness.ts";
import { click, typeInto } from "./pageKit.ts";

let scratch: string | null = null;
let open: App | null = null;

afterEach(async () => {
  await open?.close();
  open = null;
  if (scratch) rmSync(scratch, { recursive: true, force: true });
  scratch = null;
  closeConnections();
});

function opened(log: string): string[] {
  try {
    return readFileSync(log, "utf8").split("\n").filter((l) => l !== "");
  } catch {
    return [];
  }
}

describe("a link in the text", () => {
  it("opens once when clicked", async () => {
    scratch = mkdtempSync(path.join(tmpdir(), "ardel-links-"));
    const log = path.join(scratch, "opened.txt");
    const app = (open = await launchApp({ env: { ARDEL_TEST_OPENER_LOG: log } }));
    await typeInto(app, "input[placeholder='Titre de votre roman']", "Liens");
    await click(app, "form button[type=submit]");
    await click(app, ".manuscript[contenteditable=true]");
    // The editor turns an address followed by a space into a link.
    await typeInto(app, ".manuscript[contenteditable=true]", "Voir https://example.org/lien ");
    await waitFor("the address to become a link", 15_000, () =>
      app.execute<boolean>("return !!document.querySelector('.manuscript a[href=\"https://example.org/lien\"]');"),
    );
    await click(app, ".manuscript a");
    await waitFor("the link to be handed over", 15_000, async () => opened(log).length > 0);
    // A last address through the opener's channel: once it is written, everything the click
    // set off has been handed over before it.
    const marker = await app.invoke("plugin:opener|open_url", { url: "https://example.org/repere" });
    expect(marker).toEqual({ ok: true, value: null });
    await waitFor("the marker", 15_000, async () => opened(log).includes("https://example.org/repere"));
    expect(opened(log)).toEqual(["https://example.org/lien", "https://example.org/repere"]);
  });
});
