// The sheets' fields in the real window: text typed moments before the window closes is in
// the database when the application starts again. A field hands its text on 500 ms after the
// last keystroke; the window closed before then leaves it to the page's close hook, which
// the shell waits for before it exits.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { closeConnections } from "./webdriver.ts";
import { launchApp, waitFor, type App } from "./harness.ts";
import { clickXPath, heldTimers, holdTimers, typeXPath, xpathElement } from "./pageKit.ts";

const ENTER = "\uE007";
/** The pause after which a field hands its text on. */
const DEBOUNCE_MS = 500;

const element = xpathElement;
const click = clickXPath;
const type = typeXPath;

const button = (label: string) => `//button[normalize-space()="${label}"]`;
const view = (label: string) => `//nav//button[normalize-space()="${label}"]`;

/** The value of the first field that `xpath` finds, once there is one. */
function fieldValue(app: App, what: string, xpath: string): Promise<string> {
  return waitFor(what, 20_000, () =>
    app.execute<string | undefined>(
      "return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.value;",
      xpath,
    ),
  );
}

/** One value read with SQLite's own shell ("" for NULL). */
function stored(db: string, sql: string): string {
  return execFileSync("sqlite3", ["-readonly", db, sql], { encoding: "utf8" }).trim();
}

/** The first-visit tips of the bible's views count as seen: they would cover the buttons. */
function tipsSeen(app: App): Promise<unknown> {
  return app.execute(`for (const v of ["universe", "timeline", "notes"]) localStorage.setItem("ardel:astuce-vue:" + v, "1");`);
}

interface FieldCase {
  name: string;
  /** The view to open, the button that creates the record, the field and what to type. */
  viewLabel: string;
  create: string;
  /** Shows the record's sheet once the application has started again. */
  reopen?: string;
  field: string;
  typed: string;
  /** The stored value, read in the database. */
  sql: string;
}

const CASES: FieldCase[] = [
  {
    name: "a character's summary",
    viewLabel: "univers",
    create: button("Ajouter un personnage"),
    reopen: button("Personnage 1"),
    field: '//textarea[@aria-label="Résumé"]',
    typed: "Une pêcheuse têtue.",
    sql: "SELECT summary FROM entity",
  },
  {
    name: "a character's free field",
    viewLabel: "univers",
    create: button("Ajouter un personnage"),
    reopen: button("Personnage 1"),
    field: '//textarea[@aria-label="Âge"]',
    typed: "trente-deux ans",
    sql: "SELECT json_extract(fields, '$.Âge') FROM entity",
  },
  {
    name: "an event's description",
    viewLabel: "chronologie",
    create: `(${button("Ajouter un événement")})[1]`,
    field: '//textarea[@aria-label="Description"]',
    typed: "La tempête coupe la route.",
    sql: "SELECT description FROM event",
  },
  {
    name: "an idea's body",
    viewLabel: "idées",
    create: `(${button("Ajouter une idée")})[1]`,
    field: '//textarea[@aria-label="Idée"]',
    typed: "Et si le phare était vide ?",
    sql: "SELECT body FROM note",
  },
];

let config: string | null = null;
let open: App | null = null;

afterEach(async () => {
  await open?.close();
  open = null;
  if (config) rmSync(config, { recursive: true, force: true });
  config = null;
  closeConnections();
});

describe("closing the window right after typing in a sheet's field", () => {
  it.each(CASES)("keeps $name: in ardel.db and back in its field after a restart", async (c) => {
    // Both launches share one configuration folder, the one that holds the database.
    config = mkdtempSync(path.join(tmpdir(), "ardel-fields-config-"));
    const env = { XDG_CONFIG_HOME: config };
    const db = path.join(config, "digital.corvane.ardel", "ardel.db");

    open = await launchApp({ env });
    await type(open, "the first-manuscript screen", '//input[@placeholder="Titre de votre roman"]', "La Lagune" + ENTER);
    await element(open, "the first chapter", '//*[@data-node-id]//button[normalize-space()="Chapitre 1"]');
    await tipsSeen(open);
    await click(open, `the ${c.viewLabel} view`, view(c.viewLabel));
    await click(open, "the create button", c.create);
    await element(open, "the field", c.field);
    await holdTimers(open, DEBOUNCE_MS);
    await type(open, "the field", c.field, c.typed);
    expect(await heldTimers(open)).toBeGreaterThan(0);
    expect(stored(db, c.sql)).toBe("");
    await open.session.closeWindow().catch(() => undefined);
    const closed = open;
    await waitFor("the application to exit", 15_000, async () => closed.appPids().length === 0);
    await closed.close();
    open = null;

    expect(stored(db, c.sql)).toBe(c.typed);

    open = await launchApp({ env });
    await element(open, "the manuscript", '//*[@data-node-id]//button[normalize-space()="Chapitre 1"]');
    await tipsSeen(open);
    await click(open, `the ${c.viewLabel} view`, view(c.viewLabel));
    if (c.reopen) await click(open, "the record in the list", c.reopen);
    expect(await fieldValue(open, "the field after the restart", c.field)).toBe(c.typed);
  });
});
