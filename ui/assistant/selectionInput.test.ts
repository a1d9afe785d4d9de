import type { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { describe, expect, it } from "vitest";
import { freshEntity, freshNode, freshProject } from "../data/records";
import { useEditors } from "../workspace/editor/testing/testKit";
import { selectionInput, textBetween } from "./selectionInput";

const NOW = "2024-05-01T10:00:00.000Z";
const editor = useEditors();

function select(e: Editor, from: number, to: number): Editor {
  e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, from, to)));
  return e;
}

// Twelve paragraphs of one letter each, a to l, 100 letters long: paragraph i holds the
// positions 102·i (its opening) to 102·i + 101 (its closing), its letters from 102·i + 1.
const letters = "abcdefghijkl";
const LONG = [...letters].map((c) => `<p>${c.repeat(100)}</p>`).join("");
const para = (c: string, n = 100) => c.repeat(n);

describe("selectionInput", () => {
  it.each([
    {
      where: "at the start: context from position 0",
      from: 6,
      to: 11,
      selection: para("a", 5),
      context: [para("a"), para("b", 83)].join("\n"),
    },
    {
      where: "in the middle: 700 positions before, 175 after",
      from: 8 * 102 + 11,
      to: 8 * 102 + 16,
      selection: para("i", 5),
      context: [para("b", 76), ..."cdefghi".split("").map((c) => para(c)), para("j", 88)].join("\n"),
    },
    {
      where: "at the end: context up to the document's end",
      from: 11 * 102 + 98,
      to: 11 * 102 + 101,
      selection: para("l", 3),
      context: [para("f", 91), ..."ghijkl".split("").map((c) => para(c))].join("\n"),
    },
    {
      where: "across paragraphs: a space between blocks in the selection",
      from: 102 + 99,
      to: 2 * 102 + 3,
      selection: "bb cc",
      context: [para("a"), para("b"), para("c"), para("d", 75)].join("\n"),
    },
  ])("$where", ({ from, to, selection, context }) => {
    const input = selectionInput(select(editor(LONG), from, to), null, null, [], []);
    expect(input).toEqual({ selection, context, dossier: "" });
  });

  it("keeps empty paragraphs as separators and a hard break as a line break", () => {
    const e = editor("<p>Il pleut</p><p></p><p>sur la<br>lagune</p>");
    // The whole document: the empty paragraph adds its separator, the break its line.
    const input = selectionInput(select(e, 1, e.state.doc.content.size - 1), null, null, [], []);
    expect(input.selection).toBe("Il pleut  sur la\nlagune");
    expect(input.context).toBe("Il pleut\n\nsur la\nlagune");
  });

  it("builds the dossier from the selection and the context around it", () => {
    const project = { ...freshProject("p1", "Deux ans de vacances", NOW), genre: "aventures" };
    const node = freshNode("n1", { projectId: "p1", parentId: null, kind: "chapter", title: "Chapitre I", position: 0 }, NOW);
    const entry = (id: string, name: string) => freshEntity(id, { projectId: "p1", kind: "character", name, fields: {} }, NOW);
    const filler = "x".repeat(900);
    const e = editor(`<p>Doniphan au loin.</p><p>${filler}</p><p>Briant regarde Gordon.</p><p>${filler}</p><p>Moko dort.</p>`);
    const start = 1 + "Doniphan au loin.".length + 2 + filler.length + 2; // "Briant" in the third paragraph
    const input = selectionInput(select(e, start, start + 6), project, node, [entry("d", "Doniphan"), entry("g", "Gordon"), entry("b", "Briant"), entry("m", "Moko")], []);
    expect(input.selection).toBe("Briant");
    // Doniphan and Moko are beyond the context's reach.
    expect(input.dossier).toBe(
      [
        "Le manuscrit s'intitule « Deux ans de vacances », aventures.",
        "Passage en cours : « Chapitre I ».",
        "Briant — personnage",
        "Gordon — personnage",
      ].join("\n\n"),
    );
  });
});

describe("text between two positions", () => {
  // The separator goes before every text block but the first, empty ones included: the
  // editor's library does this in the pinned version, and the context relies on it.
  it("gives paragraphs A, empty, B as A, an empty line, B", () => {
    const { doc } = editor("<p>A</p><p></p><p>B</p>").state;
    expect(textBetween(doc, 0, doc.content.size, "\n")).toBe("A\n\nB");
  });
});
