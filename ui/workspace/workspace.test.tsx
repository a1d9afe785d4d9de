import { describe, expect, it } from "vitest";
import type { Node } from "../data/records";
import { treeOf } from "../data/stores/useTree";
import { isFocusShortcut } from "../app/App";
import { totalsLine } from "../app/Sidebar";
import { deleteQuestion, rowInset, zoneAt } from "./tree/TreeNode";
import { VIEW_LABELS, VIEW_ORDER } from "../app/views";
import { importName, importSummary, PREVIEW_TITLES } from "./WelcomeScreen";

describe("tree rows", () => {
  it.each([
    [0, "before"],
    [0.32, "before"],
    [0.33, "inside"],
    [0.5, "inside"],
    [0.67, "inside"],
    [0.671, "after"],
    [1, "after"],
  ])("a pointer at %f of the row's height drops %s", (fraction, zone) => {
    expect(zoneAt(fraction)).toBe(zone);
  });

  it("insets a row 12 px plus 14 per level", () => {
    expect([0, 1, 2].map(rowInset)).toEqual([12, 26, 40]);
  });

  it("asks before deleting, naming the node", () => {
    expect(deleteQuestion("L'orage")).toBe("Supprimer « L'orage » et son contenu ?");
  });
});

describe("the totals line", () => {
  it.each([
    [0, "0 mots · environ 0 page"],
    [300, "300 mots · environ 1 page"],
    [400, "400 mots · environ 2 pages"],
    [62_234, "62\u202f234 mots · environ 249 pages"],
  ])("%i words read %j", (words, line) => {
    expect(totalsLine(words)).toBe(line);
  });
});

describe("useTree's cache", () => {
  const node = (id: string, position: number): Node => ({
    id,
    projectId: "p",
    parentId: null,
    kind: "chapter",
    title: id,
    position,
    content: "",
    wordCount: 0,
    status: "draft",
    synopsis: null,
    targetWords: null,
    createdAt: "",
    updatedAt: "",
  });

  it("answers the same tree until the node list changes", () => {
    const list = [node("b", 1), node("a", 0)];
    const tree = treeOf(list);
    expect(tree.map((t) => t.id)).toEqual(["a", "b"]);
    expect(treeOf(list)).toBe(tree);
    const changed = [...list];
    expect(treeOf(changed)).not.toBe(tree);
    expect(treeOf(changed)).toBe(treeOf(changed));
  });
});

describe("the welcome screen's import", () => {
  it.each([
    ["", "notes.md", "notes"],
    ["  Mon roman ", "notes.md", "Mon roman"],
    ["", "archive.tar.docx", "archive.tar"],
    ["", ".md", "Manuscrit importé"],
    ["", "sans-extension", "sans-extension"],
  ])("typed %j with file %j names the manuscript %j", (typed, file, name) => {
    expect(importName(typed, file)).toBe(name);
  });

  it("sums up what was found", () => {
    expect(importSummary([{ title: "Tout", html: "<p>Un texte&nbsp;suivi</p>" }])).toBe(
      "Un seul bloc de texte trouvé — aucun titre de chapitre repéré. Vous pourrez le découper ensuite. 2 mots.",
    );
    const many = Array.from({ length: 1200 }, (_, i) => ({ title: `C${i}`, html: "<p>deux mots</p>" }));
    expect(importSummary(many)).toBe("1\u202f200 chapitres trouvés. 2\u202f400 mots.");
    expect(PREVIEW_TITLES).toBe(40);
  });
});

describe("views and shortcut", () => {
  it("lists the seven views in the sidebar's order", () => {
    expect(VIEW_ORDER.map((v) => VIEW_LABELS[v])).toEqual([
      "manuscrit",
      "univers",
      "chronologie",
      "idées",
      "progression",
      "cohérence",
      "assistance",
    ]);
  });

  it.each([
    [{ key: "Enter", ctrlKey: true, metaKey: false }, true],
    [{ key: "Enter", ctrlKey: false, metaKey: true }, true],
    [{ key: "Enter", ctrlKey: false, metaKey: false }, false],
    [{ key: "e", ctrlKey: true, metaKey: false }, false],
  ])("%j toggles focus mode: %s", (event, toggles) => {
    expect(isFocusShortcut(event)).toBe(toggles);
  });
});
