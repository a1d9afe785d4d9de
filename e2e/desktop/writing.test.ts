// Writing with the assistant in the real window, the inference-server stand-in beside the
// executable and a chat model in place before the page loads: the selection bubble, the four
// gestures streamed into the suggestion panel and written into the text (and into ardel.db at
// once), the words gesture's lists, an instruction, the chapter discussion, and the faults the
// panels must not make. The stand-in reads each answer from a script file that the tests
// rewrite between requests, and logs every request's body.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { launchApp, type App } from "./harness.ts";
import {
  KEY,
  centreOf,
  click,
  clickAt,
  disabled,
  drag,
  editorBlocks,
  element,
  heldTimers,
  holdTimers,
  hover,
  selectionState,
  textEnds,
  texts,
  typeInto,
  until,
} from "./pageKit.ts";
import { CHAT_FILE, buildWithStandIn, chatRequests, placeModel } from "./standins.ts";

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

/** The application with a chat model whose answers come from a script file. */
interface Desk {
  app: App;
  /** Sets what the stand-in answers from the next request on (its "chat" section). */
  answer(chat: Record<string, unknown>): void;
  /** A file that lets a held stream go on once it exists. */
  releaseFile(name: string): string;
  /** The bodies of the chat requests received so far, oldest first. */
  requests(): ChatBody[];
  /** The stored HTML of each node, by title. */
  stored(): Record<string, string>;
  /** The rows of a query on ardel.db, each as its columns joined by tabs. */
  query(sql: string): string[];
}

interface ChatBody {
  messages: Array<{ role: string; content: string }>;
  temperature?: number;
  max_tokens?: number;
  stream?: boolean;
}

async function open(options: { model?: boolean } = {}): Promise<Desk> {
  const build = buildWithStandIn();
  cleanups.push(build.remove);
  let script = "";
  let log = "";
  const app = await launchApp({
    binary: build.binary,
    prepare: (dirs) => {
      script = path.join(dirs.scratch, "script.json");
      writeFileSync(script, JSON.stringify({ chat: { text: "Il pleuvait." } }));
      if (options.model ?? true) log = placeModel(dirs, CHAT_FILE, { script });
    },
  });
  cleanups.push(() => app.close());
  const db = path.join(app.dirs.config, "digital.corvane.ardel", "ardel.db");
  const query = (sql: string) =>
    execFileSync("sqlite3", ["-separator", "\t", db, sql], { encoding: "utf8" }).split("\n").filter(Boolean);
  return {
    app,
    answer: (chat) => writeFileSync(script, JSON.stringify({ chat })),
    releaseFile: (name) => path.join(app.dirs.scratch, name),
    requests: () => chatRequests<ChatBody>(log),
    stored: () => Object.fromEntries(query("SELECT title, content FROM node ORDER BY position;").map((row) => row.split("\t"))),
    query,
  };
}

async function engineStatus(app: App): Promise<string> {
  const out = await app.invoke("engine_status");
  return out.ok ? (out.value as { status: string }).status : `error: ${out.error}`;
}

/**
 * Starts the manuscript "Essai" from the first screen (its first chapter, "Chapitre 1", opens),
 * waits for the chat model to run, and types `text` into the chapter.
 */
async function writeChapter(desk: Desk, text: string): Promise<void> {
  const { app } = desk;
  await typeInto(app, "input[placeholder='Titre de votre roman']", `Essai${KEY.enter}`);
  await until("the model to run", () => engineStatus(app), "running", 60_000);
  await click(app, ".manuscript[contenteditable=true]");
  await typeInto(app, ".manuscript[contenteditable=true]", text);
  await until("the typed text", () => editorBlocks(app), text.split("\n"));
}

/** Selects a passage of the editor with a drag of the mouse. */
async function selectByPointer(app: App, passage: string): Promise<void> {
  const { start, end } = await textEnds(app, passage);
  await drag(app, start, end);
  await until("the selection", async () => (await selectionState(app)).text, passage);
}

const BUBBLE = "[data-selection-bubble]";
const PANEL = "aside[aria-label=Proposition]";
const DISCUSSION = "aside[aria-label='En parler']";

/** The panel's streaming caret is shown. */
const caretShown = (app: App, panel: string) => app.execute<boolean>(`return document.querySelector(arguments[0])?.textContent.includes("\u258d") ?? false;`, panel);

/**
 * Saves screenshots of the page in both themes. The theme is set on the page's root as the
 * status bar sets it, without a click that would take the focus (and the selection) away.
 */
async function screenshots(app: App, name: string): Promise<void> {
  await app.screenshot(`${name}-light`);
  await app.execute(`document.documentElement.setAttribute("data-theme", "dark");`);
  await app.screenshot(`${name}-dark`);
  await app.execute(`document.documentElement.setAttribute("data-theme", "light");`);
}

describe("a selection gesture", () => {
  it("shows the bubble above a passage selected by the pointer, streams 'corriger' and writes it at once", async () => {
    const desk = await open();
    const { app } = desk;
    await writeChapter(desk, "Il pleut .");
    const release = desk.releaseFile("corriger");
    desk.answer({ tokens: ["pleuvait", " fort."], holdAfter: 1, releaseFile: release });

    await selectByPointer(app, "pleut .");
    await element(app, BUBBLE);
    expect(await texts(app, `${BUBBLE} button`)).toEqual(["annoter", "corriger", "reformuler", "un autre mot", "continuer"]);
    // Centred above the selection, 10 px over its top.
    const placed = await app.execute<{ centre: number; bottom: number; mid: number; top: number }>(
      `const bubble = document.querySelector(arguments[0]).getBoundingClientRect();
       const range = window.getSelection().getRangeAt(0);
       const rects = range.getClientRects();
       const first = rects[0], last = rects[rects.length - 1];
       return { centre: bubble.left + bubble.width / 2, bottom: bubble.bottom, mid: (first.left + last.right) / 2, top: Math.min(first.top, last.top) };`,
      BUBBLE,
    );
    expect(Math.abs(placed.centre - placed.mid)).toBeLessThan(2);
    expect(Math.abs(placed.bottom - (placed.top - 10))).toBeLessThan(4);
    await screenshots(app, "bubble");

    // A press on the bubble itself leaves the selection and the focus to the editor.
    const bubbleBox = await app.execute<{ x: number; y: number }>(
      `const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + 2, y: r.top + r.height / 2 };`,
      BUBBLE,
    );
    await clickAt(app, bubbleBox);
    expect(await selectionState(app)).toEqual({ text: "pleut .", editorFocused: true });

    await click(app, `${BUBBLE} button`, "corriger");
    await element(app, PANEL);
    expect(await texts(app, `${PANEL} h2`)).toEqual(["corriger"]);
    expect(await texts(app, `${PANEL} div.well`)).toEqual(["pleut ."]);
    await until("the first piece with the caret", () => caretShown(app, PANEL), true);
    expect(await disabled(app, `${PANEL} button`, "remplacer")).toBe(true);
    writeFileSync(release, "");
    await until("the end of the answer", () => caretShown(app, PANEL), false);
    expect(await disabled(app, `${PANEL} button`, "remplacer")).toBe(false);
    await screenshots(app, "suggestion");

    const [request] = desk.requests();
    expect(request).toMatchObject({ temperature: 0.2, max_tokens: 600, stream: true });
    expect(request!.messages.map((m) => m.role)).toEqual(["system", "user"]);
    expect(request!.messages[0]!.content.endsWith("Le manuscrit s'intitule « Essai ».\n\nPassage en cours : « Chapitre 1 ».")).toBe(true);
    expect(request!.messages[1]!.content.endsWith("\n\npleut .")).toBe(true);

    // The autosave never fires from here on: whatever reaches the database was stored otherwise.
    await holdTimers(app, 700);
    await click(app, `${PANEL} button`, "remplacer");
    await until("the panel to close", () => app.execute<boolean>(`return !document.querySelector(arguments[0]);`, PANEL), true);
    expect(await editorBlocks(app)).toEqual(["Il pleuvait fort."]);
    await until("the chapter stored", async () => desk.stored()["Chapitre 1"], "<p>Il pleuvait fort.</p>", 10_000);
    // Stored by the gesture itself: the autosave that the change asked for is still held.
    expect(await heldTimers(app)).toBeGreaterThan(0);
  });
});

/** The token events' request ids, in order, recorded from here on in window.__tokens. */
async function recordTokens(app: App): Promise<void> {
  await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__tokens = [];
     window.__ardel.listen("engine://token", (p) => window.__tokens.push(p.id)).then(() => done(null), (e) => done(String(e)));`,
  );
}

const panelClosed = (app: App, panel = PANEL) => app.execute<boolean>(`return !document.querySelector(arguments[0]);`, panel);

describe("the other gestures", () => {
  it("'continuer' inserts a two-line answer after the sentence as two paragraphs", async () => {
    const desk = await open();
    const { app } = desk;
    await writeChapter(desk, "Il pleut .");
    desk.answer({ text: "Voici la suite :\nLe vent se lève.\nLa nuit tombe." });
    await selectByPointer(app, "Il pleut .");
    await click(app, `${BUBBLE} button`, "continuer");
    await element(app, PANEL);
    expect(await texts(app, `${PANEL} h2`)).toEqual(["continuer"]);
    // The passage is not repeated for a continuation.
    expect(await texts(app, `${PANEL} div.well`)).toEqual([]);
    await until("the answer", () => disabled(app, `${PANEL} button`, "insérer"), false);
    expect(desk.requests()[0]).toMatchObject({ temperature: 0.85, max_tokens: 400 });

    await click(app, `${PANEL} button`, "insérer");
    await until("the panel to close", () => panelClosed(app), true);
    expect(await editorBlocks(app)).toEqual(["Il pleut .", "Le vent se lève.", "La nuit tombe."]);
    await until(
      "the chapter stored",
      async () => desk.stored()["Chapitre 1"],
      "<p>Il pleut .</p><p>Le vent se lève.</p><p>La nuit tombe.</p>",
      10_000,
    );
  });

  it("'un autre mot' lists six words, goes further in three sections, and a word replaces the selection", async () => {
    const desk = await open();
    const { app } = desk;
    await writeChapter(desk, "Il pleut .");
    desk.answer({ text: "1. tombe\n2. bruine\n3. crachine\n4. ruisselle\n5. pleut\n6. dégouline\n7. s'abat" });
    await recordTokens(app);
    await selectByPointer(app, "pleut");
    await click(app, `${BUBBLE} button`, "un autre mot");
    await element(app, `${PANEL} button`, "aller plus loin");
    // The selected word itself is left out; a single group has no title.
    expect(await texts(app, `${PANEL} button.row`)).toEqual(["tombe", "bruine", "crachine", "ruisselle", "dégouline", "s'abat"]);
    expect(await texts(app, `${PANEL} h3`)).toEqual([]);
    expect(await texts(app, `${PANEL} button.btn-primary`)).toEqual([]);
    expect(desk.requests()[0]).toMatchObject({ temperature: 0.8, max_tokens: 120 });

    desk.answer({ text: "CONTRAIRES\nsèche\nChamp lexical :\nnuage\naverse\n**Images**\ntomber des cordes" });
    await click(app, `${PANEL} button`, "aller plus loin");
    await until("the three sections", () => texts(app, `${PANEL} h3`), ["synonymes", "contraires", "champ lexical", "images"]);
    expect(await texts(app, `${PANEL} button.row`)).toEqual([
      ...["tombe", "bruine", "crachine", "ruisselle", "dégouline", "s'abat"],
      ...["sèche", "nuage", "averse", "tomber des cordes"],
    ]);
    const more = desk.requests()[1]!;
    expect(more).toMatchObject({ temperature: 0.8, max_tokens: 300 });
    expect(more.messages[1]!.content).toContain("Le mot étudié est « pleut ».");
    // Each request streams under its slot's name and a number of its own.
    expect(await app.execute<string[]>("return [...new Set(window.__tokens)];")).toEqual([
      expect.stringMatching(/^proposition:\d+$/),
      expect.stringMatching(/^proposition-suite:\d+$/),
    ]);
    // Nothing more to ask for once the second answer is in.
    expect(await texts(app, `${PANEL} button`)).not.toContain("aller plus loin");

    await click(app, `${PANEL} button.row`, "bruine");
    await until("the panel to close", () => panelClosed(app), true);
    expect(await editorBlocks(app)).toEqual(["Il bruine ."]);
    await until("the chapter stored", async () => desk.stored()["Chapitre 1"], "<p>Il bruine .</p>", 10_000);
  });

  it("asks again with the instruction typed under the answer, and keeps it in its field", async () => {
    const desk = await open();
    const { app } = desk;
    await writeChapter(desk, "Il pleut .");
    await selectByPointer(app, "pleut .");
    await click(app, `${BUBBLE} button`, "reformuler");
    await until("the answer", () => disabled(app, `${PANEL} button`, "remplacer"), false);
    expect(await texts(app, `${PANEL} button`)).toContain("une autre");

    desk.answer({ text: "Il bruine." });
    await typeInto(app, `${PANEL} input[placeholder="et si… plus court, moins d'adjectifs"]`, "plus court");
    expect(await texts(app, `${PANEL} button`)).toContain("relancer");
    await typeInto(app, `${PANEL} input`, KEY.enter);
    await until("the second request", async () => desk.requests().length, 2);
    const [first, second] = desk.requests();
    expect(first).toMatchObject({ temperature: 0.85, max_tokens: 600 });
    expect(second!.messages[1]!.content).toBe(
      `${first!.messages[1]!.content}\n\nL'auteur ajoute une consigne, elle prime sur le reste : plus court`,
    );
    await until("the new answer", () => texts(app, `${PANEL} p.font-prose`), ["Il bruine."]);
    expect(await app.execute<string>(`return document.querySelector(arguments[0]).value;`, `${PANEL} input`)).toBe("plus court");
  });
});

/**
 * Puts a text into the editor the way a paste hands it over (one paragraph per line): long
 * texts would take minutes to type key by key.
 */
async function paste(app: App, lines: string[]): Promise<void> {
  await app.execute(
    `const html = arguments[0].map((l) => "<p>" + l + "</p>").join("");
     const data = new DataTransfer();
     data.setData("text/html", html);
     data.setData("text/plain", arguments[0].join("\\n"));
     document.querySelector(".manuscript").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));`,
    lines,
  );
  await until("the pasted text", () => editorBlocks(app), lines);
}

/** Clicks just after the end of `word` in the editor: the caret goes there. */
async function caretAfter(app: App, word: string): Promise<void> {
  const { end } = await textEnds(app, word);
  await clickAt(app, end);
  await until(
    "the caret",
    () =>
      app.execute<boolean>(
        `const s = window.getSelection();
         return s.isCollapsed && s.focusNode.nodeType === 3 && s.focusNode.data.slice(0, s.focusOffset).endsWith(arguments[0]);`,
        word,
      ),
    true,
  );
}

const DISCUSSION_INTRO = [
  "Dites-lui ce que vous cherchez. Ce qui cloche dans la scène, ce que vous n'arrivez pas à faire dire à quelqu'un, la direction que vous hésitez à prendre.",
  "Il ne connaît que ce chapitre et les fiches que vous avez remplies. Rien de cet échange n'est conservé — ce que vous voulez garder part dans vos idées.",
];

async function ask(app: App, question: string): Promise<void> {
  await typeInto(app, `${DISCUSSION} textarea`, `${question}${KEY.enter}`);
}

describe("the chapter discussion", () => {
  it("talks about the open chapter with the whole conversation, keeps and inserts answers, and forgets it in another chapter", async () => {
    const desk = await open();
    const { app } = desk;
    await writeChapter(desk, "Il pleut .");
    // Two paragraphs of numbered words, some 2 000 characters: the caret goes after "mot200".
    const words = Array.from({ length: 300 }, (_, i) => `mot${i}`);
    const paragraphs = [words.slice(0, 150).join(" "), words.slice(150).join(" ")];
    await click(app, ".manuscript[contenteditable=true]");
    await app.execute(`document.execCommand("selectAll");`);
    await paste(app, paragraphs);
    await caretAfter(app, "mot200");

    await click(app, "footer button", "en parler");
    await element(app, DISCUSSION);
    expect(await texts(app, `${DISCUSSION} h2`)).toEqual(["en parler"]);
    expect(await texts(app, `${DISCUSSION} p`)).toEqual(DISCUSSION_INTRO);

    // The first answer waits after an empty first piece: the assistant "reads".
    const first = desk.releaseFile("q1");
    desk.answer({ tokens: ["", "Qui", " parle ?"], holdAfter: 1, releaseFile: first });
    await ask(app, "Je bloque.");
    await until("the reading turn", () => texts(app, `${DISCUSSION} [data-streaming] p`), ["il lit…"]);
    expect(await texts(app, `${DISCUSSION} button.btn-primary`)).toEqual(["il réfléchit…"]);
    expect(await app.execute<string>(`return document.querySelector(arguments[0]).value;`, `${DISCUSSION} textarea`)).toBe("");
    writeFileSync(first, "");
    await until("the first answer", () => texts(app, `${DISCUSSION} .card p`), ["Qui parle ?"]);

    const second = desk.releaseFile("q2");
    desk.answer({ tokens: ["Elle", " hésite."], holdAfter: 1, releaseFile: second });
    await ask(app, "La narratrice.");
    await until("the streaming answer", () => texts(app, `${DISCUSSION} [data-streaming] p`), ["Elle\u258d"]);
    writeFileSync(second, "");
    await until("the second answer", () => texts(app, `${DISCUSSION} .card p`), ["Qui parle ?", "Elle hésite."]);
    await screenshots(app, "discussion");

    const [, request] = desk.requests();
    expect(request).toMatchObject({ temperature: 0.8, max_tokens: 500, stream: true });
    expect(request!.messages.slice(1)).toEqual([
      { role: "user", content: "Je bloque." },
      { role: "assistant", content: "Qui parle ?" },
      { role: "user", content: "La narratrice." },
    ]);
    // The text before the caret, its last 1 200 characters, ending at the caret.
    const before = `${paragraphs[0]}\n${words.slice(150, 201).join(" ")}`;
    const system = request!.messages[0]!;
    expect(system.role).toBe("system");
    expect(system.content.endsWith(`Voici où il en est de son texte :\n\n${before.slice(-1200).trim()}`)).toBe(true);
    expect(system.content).toContain("Le manuscrit s'intitule « Essai ».\n\nPassage en cours : « Chapitre 1 ».");

    // Keeping an answer makes an idea titled after the chapter.
    await hover(app, await centreOf(app, `${DISCUSSION} .card p`, "Qui parle ?"));
    await click(app, `${DISCUSSION} button`, "garder dans mes idées");
    await until("the idea", async () => desk.query("SELECT title, body FROM note;"), ["Chapitre 1\tQui parle ?"], 10_000);

    // An answer of three lines inserted at the caret (the end of the text) makes three paragraphs.
    desk.answer({ text: "Un.\nDeux.\nTrois." });
    await ask(app, "Trois idées ?");
    await until("the third answer", () => texts(app, `${DISCUSSION} .card p`), ["Qui parle ?", "Elle hésite.", "Un.\nDeux.\nTrois."]);
    await caretAfter(app, "mot299");
    await hover(app, await centreOf(app, `${DISCUSSION} .card p`, "Un.\nDeux.\nTrois."));
    expect((await texts(app, `${DISCUSSION} button`)).filter((t) => t === "insérer au curseur")).toHaveLength(3);
    await click(app, `${DISCUSSION} button`, "insérer au curseur", 2);
    await until("the inserted paragraphs", () => editorBlocks(app), [...paragraphs, "Un.", "Deux.", "Trois."]);
    await until(
      "the chapter stored",
      async () => desk.stored()["Chapitre 1"],
      [...paragraphs, "Un.", "Deux.", "Trois."].map((p) => `<p>${p}</p>`).join(""),
      10_000,
    );

    // Another chapter: the conversation is gone, and does not come back.
    await click(app, "button", "Ajouter un chapitre");
    await typeInto(app, "[data-node-id] input", KEY.enter);
    await click(app, "[data-node-id] > button", "Chapitre 2");
    await click(app, "footer button", "en parler");
    await until("an empty conversation", () => texts(app, `${DISCUSSION} p`), DISCUSSION_INTRO);
    await click(app, "[data-node-id] > button", "Chapitre 1");
    await click(app, "footer button", "en parler");
    await until("still empty", () => texts(app, `${DISCUSSION} p`), DISCUSSION_INTRO);
  });
});

describe("what the panels must never do", () => {
  it("never writes a suggestion into the chapter opened after it was made", async () => {
    const desk = await open();
    const { app } = desk;
    // A second manuscript whose chapter is long enough to hold the first one's range.
    await writeChapter(desk, "Il pleut .");
    await click(app, "select[aria-label=Manuscrit] option", "Nouveau manuscrit…");
    await typeInto(app, "input[placeholder='Titre du manuscrit']", `Autre${KEY.enter}`);
    await until("the other manuscript", () => texts(app, "[data-node-id] > button"), ["Chapitre 1"]);
    await until("its empty chapter", () => editorBlocks(app), [""]);
    await typeInto(app, ".manuscript[contenteditable=true]", "Le vent souffle fort ce soir.");
    await until("its text stored", async () => Object.values(desk.stored()).includes("<p>Le vent souffle fort ce soir.</p>"), true, 10_000);
    await click(app, "select[aria-label=Manuscrit] option", "Essai");
    await until("the first manuscript", () => editorBlocks(app), ["Il pleut ."]);

    await selectByPointer(app, "pleut .");
    await click(app, `${BUBBLE} button`, "corriger");
    await until("the answer", () => disabled(app, `${PANEL} button`, "remplacer"), false);
    // The panel stays while the other manuscript's chapter opens in the editor.
    await click(app, "select[aria-label=Manuscrit] option", "Autre");
    await until("the other chapter", () => editorBlocks(app), ["Le vent souffle fort ce soir."]);
    await click(app, `${PANEL} button`, "remplacer");
    await until("the panel to close", () => panelClosed(app), true);
    expect(await editorBlocks(app)).toEqual(["Le vent souffle fort ce soir."]);
    expect(desk.query("SELECT content FROM node ORDER BY content;")).toEqual([
      "<p>Il pleut .</p>",
      "<p>Le vent souffle fort ce soir.</p>",
    ]);
  });

  it("writes only the latest answer, once it has ended, where its passage has gone since it was asked for", async () => {
    const desk = await open();
    const { app } = desk;
    await writeChapter(desk, "Premier paragraphe.");
    await typeInto(app, ".manuscript[contenteditable=true]", `${KEY.enter}Il pleut sur la ville.`);
    await until("the second paragraph", () => editorBlocks(app), ["Premier paragraphe.", "Il pleut sur la ville."]);
    const release = desk.releaseFile("held");
    // Every answer sends "Il", waits for the release file, then sends " neige".
    desk.answer({ tokens: ["Il", " neige"], holdAfter: 1, releaseFile: release });

    await selectByPointer(app, "Premier");
    await click(app, `${BUBBLE} button`, "reformuler");
    await until("the first answer's first piece", () => texts(app, `${PANEL} p.font-prose`), ["Il\u258d"]);
    // A second gesture while the first answer is still held.
    await selectByPointer(app, "Il pleut");
    await click(app, `${BUBBLE} button`, "reformuler");
    await until("the second suggestion", () => texts(app, `${PANEL} div.well`), ["Il pleut"]);

    // The writer types before the passage while both answers wait.
    await clickAt(app, (await textEnds(app, "Premier")).start);
    const active = await app.session.send<Record<string, string>>("GET", "/element/active");
    await app.session.send("POST", `/element/${Object.values(active)[0]}/value`, { text: `${KEY.home}Hier, ` });
    await until("the typed text", () => editorBlocks(app), ["Hier, Premier paragraphe.", "Il pleut sur la ville."]);

    writeFileSync(release, "");
    await until("the end of both answers", () => caretShown(app, PANEL), false);
    expect(await texts(app, `${PANEL} p.font-prose`)).toEqual(["Il neige"]);
    expect(await disabled(app, `${PANEL} button`, "remplacer")).toBe(false);
    await click(app, `${PANEL} button`, "remplacer");
    await until("the panel to close", () => panelClosed(app), true);
    expect(await editorBlocks(app)).toEqual(["Hier, Premier paragraphe.", "Il neige sur la ville."]);
    await until(
      "the chapter stored",
      async () => desk.stored()["Chapitre 1"],
      "<p>Hier, Premier paragraphe.</p><p>Il neige sur la ville.</p>",
      10_000,
    );
  });

  it("shows why a gesture failed before any suggestion existed", async () => {
    const desk = await open({ model: false });
    const { app } = desk;
    await typeInto(app, "input[placeholder='Titre de votre roman']", `Essai${KEY.enter}`);
    await click(app, ".manuscript[contenteditable=true]");
    await typeInto(app, ".manuscript[contenteditable=true]", "Il pleut .");
    await selectByPointer(app, "pleut .");
    await click(app, `${BUBBLE} button`, "corriger");
    await element(app, PANEL);
    expect(await texts(app, `${PANEL} h2`)).toEqual(["assistance"]);
    expect(await texts(app, `${PANEL} p`)).toEqual(["l'assistance n'est pas installée"]);
    expect(await texts(app, `${PANEL} button`)).toEqual(["✕", "laisser tomber"]);
    await app.screenshot("suggestion-error");
    await click(app, `${PANEL} button`, "laisser tomber");
    await until("the panel to close", () => panelClosed(app), true);
  });

  it("keeps a question it cannot send while another answer streams", async () => {
    const desk = await open();
    const { app } = desk;
    await writeChapter(desk, "Il pleut .");
    const release = desk.releaseFile("held");
    desk.answer({ tokens: ["pleuvait", " fort."], holdAfter: 1, releaseFile: release });
    await selectByPointer(app, "pleut .");
    await click(app, `${BUBBLE} button`, "corriger");
    await until("the held answer", () => caretShown(app, PANEL), true);

    await click(app, "footer button", "en parler");
    await ask(app, "Et alors ?");
    expect(await app.execute<string>(`return document.querySelector(arguments[0]).value;`, `${DISCUSSION} textarea`)).toBe("Et alors ?");
    expect(await disabled(app, `${DISCUSSION} button`, "demander")).toBe(true);
    expect(await texts(app, `${DISCUSSION} p`)).toEqual(DISCUSSION_INTRO);
    writeFileSync(release, "");
    await until("the gesture's end", () => disabled(app, `${DISCUSSION} button`, "demander"), false);
    expect(await app.execute<string>(`return document.querySelector(arguments[0]).value;`, `${DISCUSSION} textarea`)).toBe("Et alors ?");
    expect(desk.requests()).toHaveLength(1);
  });
});

