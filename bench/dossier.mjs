// What the assistant reads before it writes: the gesture input of a selection (the text
// around it and the dossier of the book) and the dossier of a whole chapter (as the chapter
// discussion asks for it), with a story bible of 200 entries, on the fixture novel's longest
// chapter and on the whole novel held in one chapter. Beside them, in the same run, the least
// any search of the entries' names must do: one lower-cased copy of the text and one
// `indexOf` per name candidate.
//
//   node bench/dossier.mjs [ROUNDS]
//
// The page's own modules run in Node through Vite's module loader, with a DOM from jsdom for
// the editor; nothing is built or written.
import path from "node:path";
import { JSDOM } from "jsdom";
import { REPO, pageModules } from "./modules.mjs";
import { NOVEL_ENTRIES, novelSections } from "./novel.mjs";

const NOVEL = path.join(REPO, "tests", "fixtures", "novel", "deux-ans-de-vacances.md");
const ROUNDS = Number(process.argv[2] ?? 7);
const NOW = "2024-05-01T10:00:00.000Z";

// The editor needs a document; jsdom gives one to the whole process.
const dom = new JSDOM("<!doctype html><html><body></body></html>", { pretendToBeVisual: true });
for (const key of ["window", "document", "navigator", "getComputedStyle", "requestAnimationFrame", "cancelAnimationFrame"]) {
  Object.defineProperty(globalThis, key, { value: dom.window[key], configurable: true, writable: true });
}
for (const key of Object.getOwnPropertyNames(dom.window)) {
  if (/^[A-Z]/.test(key) && !(key in globalThis)) globalThis[key] = dom.window[key];
}

// 200 entries: the novel's people, places and things (most named in it), then invented ones
// that it never names, each with a summary and its kind's filled fields.
const NAMED = NOVEL_ENTRIES;
const FIRST = ["Aurélien", "Bastien", "Céleste", "Dorian", "Éloïse", "Fulbert", "Gaspard", "Hortense", "Isidore", "Joachim"];
const LAST = ["Vautrin", "Lagrange", "Morcerf", "Delaunay", "Villefort", "Marchetti", "Rastignac", "Beaumanoir", "Trélat", "Quercy"];

function bible() {
  const entries = NAMED.map(([kind, name]) => ({ kind, name }));
  for (let i = 0; entries.length < 200; i++) {
    const kind = ["character", "place", "object", "faction"][i % 4];
    entries.push({ kind, name: `${FIRST[i % 10]} ${LAST[Math.floor(i / 10) % 10]}${i >= 100 ? "-" + i : ""}` });
  }
  const templates = {
    character: ["Âge", "Rôle", "Apparence", "Voix", "Désir", "Faille"],
    place: ["Situation", "Atmosphère", "Époque"],
    object: ["Nature", "Origine", "Importance"],
    faction: ["Nature", "Territoire", "Objectif"],
  };
  const entities = entries.map(({ kind, name }, i) => ({
    id: `e${i}`,
    projectId: "p1",
    kind,
    name,
    summary: `${name} tient sa place dans le récit : ${"une présence discrète, ".repeat(4)}jusqu'au retour.`,
    fields: Object.fromEntries(templates[kind].map((label) => [label, `${label} de ${name}, décrit en quelques mots.`])),
    tags: [],
    avatarPath: null,
    createdAt: NOW,
    updatedAt: NOW,
  }));
  const relations = [];
  for (let i = 0; i < 150; i++) {
    relations.push({ id: `r${i}`, fromEntity: `e${(i * 7) % 200}`, toEntity: `e${(i * 13 + 1) % 200}`, label: "connaît", createdAt: NOW });
  }
  return { entities, relations };
}

/** Best time of `rounds` runs of `fn`, in milliseconds, after one run to warm up. */
function best(rounds, fn) {
  fn();
  let min = Infinity;
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    fn();
    min = Math.min(min, performance.now() - t0);
  }
  return min;
}

const vite = await pageModules();
try {
  const { Editor } = await import("@tiptap/core");
  const { TextSelection } = await import("@tiptap/pm/state");
  const { manuscriptExtensions } = await vite.ssrLoadModule("/ui/workspace/editor/extensions.ts");
  const { selectionInput, textBetween } = await vite.ssrLoadModule("/ui/assistant/selectionInput.ts");
  const { buildDossier } = await vite.ssrLoadModule("/ui/assistant/dossier.ts");
  const { detectMentions, mentionCandidates } = await vite.ssrLoadModule("/ui/data/text.ts");

  const all = novelSections(NOVEL);
  const longest = all.reduce((a, b) => (b.paragraphs.join(" ").length > a.paragraphs.join(" ").length ? b : a));
  const whole = { title: "Deux ans de vacances", paragraphs: all.flatMap((s) => [s.title, ...s.paragraphs]) };
  const { entities, relations } = bible();
  const candidates = entities.flatMap((e) => mentionCandidates(e.name));
  const project = { id: "p1", title: "Deux ans de vacances", subtitle: null, genre: "roman d'aventures", synopsis: "Quinze garçons échoués sur une île.", targetWords: null, author: null, dailyTarget: null, createdAt: NOW, updatedAt: NOW };

  const escapeHtml = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  const rows = [];
  for (const [label, chapter] of [[`longest chapter (${longest.title.split(" –")[0]})`, longest], ["whole novel in one chapter", whole]]) {
    const editor = new Editor({ extensions: manuscriptExtensions(), content: chapter.paragraphs.map((p) => `<p>${escapeHtml(p)}</p>`).join("") });
    const { doc } = editor.state;
    const text = textBetween(doc, 0, doc.content.size, "\n");
    // A word in the middle of the chapter, selected.
    const middle = Math.floor(doc.content.size / 2);
    const from = doc.resolve(middle).start();
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(doc, from, from + 12)));
    const node = { id: "n1", projectId: "p1", parentId: null, kind: "chapter", title: chapter.title, position: 0, content: "", wordCount: 0, status: "draft", synopsis: null, targetWords: null, createdAt: NOW, updatedAt: NOW };

    let sink = 0;
    const baseline = best(ROUNDS, () => {
      const lower = text.toLowerCase();
      for (const c of candidates) sink += lower.indexOf(c.toLowerCase());
    });
    const gesture = best(ROUNDS * 3, () => {
      sink += selectionInput(editor, project, node, entities, relations).dossier.length;
    });
    let dossier = "";
    const discussion = best(ROUNDS, () => {
      dossier = buildDossier(project, node, text, entities, relations);
    });
    // Where the chapter dossier's time goes: the mention rule over the whole text.
    const mentions = best(ROUNDS, () => {
      sink += detectMentions(text, entities).length;
    });
    const found = dossier.split("\n\n").filter((b) => / — (personnage|lieu|objet|faction)(\n|$)/.test(b)).length;
    rows.push({ label, chars: text.length, baseline, gesture, discussion, mentions, found, size: dossier.length, sink });
    editor.destroy();
  }

  console.log(`assistant dossier: ${entities.length} entries, ${relations.length} links, best of ${ROUNDS} (ms)`);
  console.log("                                      chars   baseline   gesture input   chapter dossier (ratio)   of which mentions   entries / chars");
  for (const r of rows) {
    console.log(
      `  ${r.label.padEnd(30)} ${String(r.chars).padStart(8)} ${r.baseline.toFixed(2).padStart(10)} ${r.gesture.toFixed(2).padStart(15)} ` +
        `${r.discussion.toFixed(2).padStart(15)} (${(r.discussion / r.baseline).toFixed(2)}x) ${r.mentions.toFixed(2).padStart(19)} ${String(r.found).padStart(9)} / ${r.size}`,
    );
  }
  const last = rows[rows.length - 1];
  const ratio = last.discussion / last.baseline;
  console.log(`whole novel: the chapter's dossier takes ${ratio.toFixed(2)}x the baseline (target: within 4x)`);
  if (ratio > 4) {
    const share = (100 * last.mentions) / last.discussion;
    console.log(`  above the target: ${share.toFixed(0)}% of it is the mention rule (one Unicode, case-blind pattern per name over the whole text)`);
  }
} finally {
  await vite.close();
}
